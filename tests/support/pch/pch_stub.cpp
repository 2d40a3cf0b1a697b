// Holds the libraries' shared precompiled header.
