#include "tessary/testing/test_pki.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace tessary::testing {

int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

void openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  if (run_program(args) != 0) throw std::runtime_error("openssl " + args[1] + " failed");
}

}  // namespace

TestPki::TestPki(std::filesystem::path dir, std::string name)
    : dir_(std::move(dir)), ca_cert_(dir_ / "ca.pem"), ca_key_(dir_ / "ca.key") {
  std::filesystem::create_directories(dir_);
  openssl({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", ca_key_, "-out", ca_cert_, "-days", "2", "-subj", "/CN=" + name, "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

IssuedCert TestPki::issue(const std::string& name, const std::vector<std::string>& alt_names) const {
  const IssuedCert out{dir_ / (name + ".pem"), dir_ / (name + ".key")};
  const auto csr = dir_ / (name + ".csr");
  const auto ext = dir_ / (name + ".ext");
  {
    std::ofstream f(ext);
    f << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=";
    for (std::size_t i = 0; i < alt_names.size(); ++i) f << (i ? "," : "") << alt_names[i];
    f << "\n";
  }
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           out.key, "-out", csr, "-subj", "/CN=" + name});
  openssl({"x509", "-req", "-in", csr, "-CA", ca_cert_, "-CAkey", ca_key_, "-CAcreateserial", "-days", "2",
           "-extfile", ext, "-out", out.cert});
  return out;
}

}  // namespace tessary::testing
