# Every channel of the local workspace as a newcomer tries it, sourced by scripts/run when
# TESSARY_RUN_CHANNELS is set (the end-to-end test): the offered download, an upload through the
# file picker, the clipboard both ways with text beyond Latin-1 (2 MB of it too) and PNG images,
# a chat round trip and a print job answered in the print window. TESSARY_RUN_CHANNELS=clipboard
# checks the clipboard alone, and first that texts beyond Latin-1 stay whole on both sides after
# they crossed, which is what RFB cut text on (TESSARY_WORKSPACE_CUT_TEXT=1, scripts/workspace.sh)
# puts to the test; TESSARY_RUN_CLIPBOARD_ROUNDS=N copies them N times each way (in either mode)
# and counts how many did. TESSARY_RUN_CHANNELS=echo runs the counted clipboard checks of
# tests/newcomer/clipboard-echo.sh instead.
#
#   channels_setup WORK   a private cupsd with one file printer, a stub zenity that picks a file,
#                         and a home of the client's own; exports what the client must inherit
#   channels_check        run once the session is up (uses scripts/run's wait_for, window, work)

channels_setup() {
  local dir="$1/channels"
  mkdir -p "$dir/bin" "$dir/home" "$dir/cups/conf" "$dir/cups/spool" "$dir/cups/cache" "$dir/cups/state" \
    "$dir/cups/tmp" "$dir/cups/log" "$dir/cups/out"
  # The backend runs as lp when cupsd runs as root: it must reach the output folder.
  chmod 0777 "$dir/cups/out" "$dir/cups/tmp"
  cat >"$dir/cups/conf/cupsd.conf" <<EOF
Listen $dir/cups/cups.sock
LogLevel warn
PageLogFormat %p %j %{job-name}
WebInterface No
Browsing No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
EOF
  cat >"$dir/cups/conf/cups-files.conf" <<EOF
FileDevice Yes
ServerRoot $dir/cups/conf
RequestRoot $dir/cups/spool
CacheDir $dir/cups/cache
StateDir $dir/cups/state
TempDir $dir/cups/tmp
ErrorLog $dir/cups/log/error_log
AccessLog $dir/cups/log/access_log
PageLog $dir/cups/log/page_log
EOF
  cupsd -f -c "$dir/cups/conf/cupsd.conf" -s "$dir/cups/conf/cups-files.conf" >"$dir/cups/cupsd.out" 2>&1 &
  CHANNELS_CUPSD_PID=$!
  export CUPS_SERVER="$dir/cups/cups.sock" CUPS_SERVERROOT="$dir/cups/conf"
  for _ in $(seq 100); do LC_ALL=C lpstat -r 2>/dev/null | grep -q "scheduler is running" && break; sleep 0.1; done
  LC_ALL=C lpadmin -p newcomer -E -v "file://$dir/cups/out/newcomer.out" -m raw -D "Newcomer's printer" \
    >"$dir/cups/lpadmin.out" 2>&1 || { echo "run: lpadmin failed: $(cat "$dir/cups/lpadmin.out")" >&2; return 1; }
  LC_ALL=C lpadmin -d newcomer >/dev/null 2>&1 || true

  CHANNELS_UPLOAD="$dir/notes for the workspace.txt"
  printf 'Written on the client, %s.\n' "$(date -u +%FT%TZ)" >"$CHANNELS_UPLOAD"
  # The upload picker: zenity as the client runs it, answering with the file.
  printf '#!/bin/sh\nprintf "%%s\\n" "%s"\n' "$CHANNELS_UPLOAD" >"$dir/bin/zenity"
  chmod +x "$dir/bin/zenity"
  # The run's own home (workspace_own_home): the offered download lands in its Downloads.
  CHANNELS_HOME="$HOME"
  export PATH="$dir/bin:$PATH"
}

channels_stop() {
  if [ -n "${CHANNELS_CUPSD_PID:-}" ]; then
    kill "$CHANNELS_CUPSD_PID" 2>/dev/null || true
    wait "$CHANNELS_CUPSD_PID" 2>/dev/null || true
    CHANNELS_CUPSD_PID=""
  fi
}

# The chat window opens at its default place and size: the compose field is near its bottom.
: "${CHANNELS_COMPOSE_X:=415}" "${CHANNELS_COMPOSE_Y:=164}"
channels_shot() {
  mkdir -p "$shots"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/channels-$1.png"
}
channels_sha() { sha256sum "$1" | cut -d' ' -f1; }
channels_clip() { DISPLAY="$1" timeout 5 xclip -selection clipboard -o -target UTF8_STRING 2>/dev/null | tr -d '\0'; }
channels_clip_is() { [ "$(channels_clip "$1")" = "$2" ]; }
channels_recorded() { grep -qs "$1" "$SESSION_SERVER_RECORD"; }
channels_clip_file_is() {
  DISPLAY="$1" timeout 5 xclip -selection clipboard -o -target UTF8_STRING 2>/dev/null | cmp -s - "$2"
}
# The clipboard's PNG shows the same pixels as the file (each side encodes a PNG of its own).
channels_png_is() {
  local got="$2.got.png"
  DISPLAY="$1" timeout 5 xclip -selection clipboard -o -target image/png >"$got" 2>/dev/null || return 1
  [ "$(compare -metric AE "$2" "$got" null: 2>&1)" = "0" ]
}

# Two texts of over 2 MB beyond Latin-1, each with the start the client's 1 MiB cap leaves of it:
# the cut falls inside a character, which goes whole. Two opaque PNG images.
channels_samples() {
  /usr/bin/python3 - "$1" <<'PY'
import os, struct, sys, zlib
out = sys.argv[1]
CAP = 1024 * 1024
def cut(data):
    end = CAP
    while end > 0 and data[end] & 0xC0 == 0x80:
        end -= 1
    return data[:end]
for name, line in (("from-workspace", "Grüße € aus dem Arbeitsbereich, 日本. "),
                   ("from-here", "Grüße € zurück nach 日本. ")):
    unit = line.encode()
    body = unit * (2 * 1024 * 1024 // len(unit) + 2)
    # Start it so that the cap falls on the second byte of a "日".
    at = body.index("日".encode(), CAP - len(unit))
    data = b"x" * (CAP - at - 1) + body
    assert data[CAP] & 0xC0 == 0x80 and len(data) > 2 * 1024 * 1024
    open(os.path.join(out, name + ".txt"), "wb").write(data)
    open(os.path.join(out, name + ".cut"), "wb").write(cut(data))
def png(path, w, h, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) + b"\xff" for x in range(w)) for y in range(h))
    chunk = lambda kind, body: struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                           chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
png(os.path.join(out, "from-workspace.png"), 64, 48, lambda x, y: (x * 4, y * 5, 200))
png(os.path.join(out, "from-here.png"), 40, 30, lambda x, y: (250, x * 6, y * 8))
PY
}

# ROUNDS times a text beyond Latin-1 copied here, then one copied there: each must reach the
# other side and, after what the workspace announces back has come, be whole on both. Counted,
# and what was seen instead said.
channels_beyond_latin1() {
  local rounds="$1" here_text="Ωmega ß €" there_text="日本語" round whole_here=0 whole_there=0 seen=""
  local here there
  # An empty clipboard reads as nothing.
  channels_clip_now() { channels_clip "$1" || true; }
  # Until the display's clipboard no longer holds $2, 15 s at most.
  channels_clip_changes() {
    local until=$((SECONDS + 15))
    while [ "$SECONDS" -le "$until" ] && [ "$(channels_clip_now "$1")" = "$2" ]; do sleep 0.1; done
  }
  # Copies $1 on display $2's clipboard and waits for display $3's to change: true when both sides
  # hold $1 2 s later; leaves what each side holds in $here and $there.
  channels_clip_round() {
    local before
    before="$(channels_clip_now "$3")"
    printf '%s' "$1" | DISPLAY="$2" xclip -selection clipboard -i 2>/dev/null
    channels_clip_changes "$3" "$before"
    sleep 2
    here="$(channels_clip_now "$DISPLAY")" there="$(channels_clip_now "$WORKSPACE_DISPLAY")"
    [ "$here" = "$1" ] && [ "$there" = "$1" ]
  }
  for round in $(seq "$rounds"); do
    if channels_clip_round "$here_text" "$DISPLAY" "$WORKSPACE_DISPLAY"; then
      whole_here=$((whole_here + 1))
    else
      seen="$seen; copied here, round $round: \"$here\" here, \"$there\" there"
    fi
    if channels_clip_round "$there_text" "$WORKSPACE_DISPLAY" "$DISPLAY"; then
      whole_there=$((whole_there + 1))
    else
      seen="$seen; copied there, round $round: \"$here\" here, \"$there\" there"
    fi
  done
  echo "run: check: \"$here_text\" copied here was whole on both sides $whole_here of $rounds times," \
    "\"$there_text\" copied there $whole_there of $rounds times" >&2
  [ "$whole_here" = "$rounds" ] && [ "$whole_there" = "$rounds" ] || check_failed "a copy did not stay whole${seen}"
}

channels_check() {
  local samples="$work/channels/samples"
  mkdir -p "$samples"
  channels_samples "$samples"
  if [ "$TESSARY_RUN_CHANNELS" = echo ]; then
    # shellcheck source=tests/newcomer/clipboard-echo.sh
    . "$(dirname "${BASH_SOURCE[0]}")/clipboard-echo.sh"
    echo_check
    return
  fi
  if [ "$TESSARY_RUN_CHANNELS" = clipboard ]; then
    channels_beyond_latin1 "${TESSARY_RUN_CLIPBOARD_ROUNDS:-1}"
    channels_clipboard "$samples"
    return
  fi

  # The workspace offers a file after sign-in: saved in the downloads folder, bytes checked.
  local saved="$CHANNELS_HOME/Downloads/welcome.txt"
  wait_for 60 "the offered download" test -s "$saved"
  [ "$(channels_sha "$saved")" = "$(channels_sha "$WORKSPACE_DOWNLOAD")" ] ||
    check_failed "the downloaded file differs from the workspace's"
  echo "run: check: the offered download was saved with the workspace's SHA-256" >&2

  # Upload through the picker: the file lands in the workspace's folder.
  local landed="$WORKSPACE_UPLOADS/$(basename "$CHANNELS_UPLOAD")"
  xdotool key --window "$window" ctrl+alt+shift+u
  wait_for 60 "the upload in the workspace" test -s "$landed"
  cmp -s "$landed" "$CHANNELS_UPLOAD" || check_failed "the uploaded file differs from the one picked"
  echo "run: check: the picked file was uploaded into $WORKSPACE_UPLOADS" >&2

  [ -n "${TESSARY_RUN_CLIPBOARD_ROUNDS:-}" ] && channels_beyond_latin1 "$TESSARY_RUN_CLIPBOARD_ROUNDS"
  channels_clipboard "$samples"

  # Over 2 MB of text each way: what crosses is the start the client's cap leaves, cut between
  # characters. (Not with RFB cut text on: Xvnc then asks for every new selection and, taking
  # no INCR transfer, leaves the workspace's clipboard stuck on a text that large.)
  if [ -z "${TESSARY_WORKSPACE_CUT_TEXT:-}" ] || [ "$TESSARY_WORKSPACE_CUT_TEXT" = 0 ]; then
    DISPLAY="$WORKSPACE_DISPLAY" xclip -selection clipboard -i <"$samples/from-workspace.txt" 2>/dev/null
    wait_for 30 "the workspace's 2 MB text on this computer" channels_clip_file_is "$DISPLAY" "$samples/from-workspace.cut"
    xclip -selection clipboard -i <"$samples/from-here.txt" 2>/dev/null
    wait_for 30 "this computer's 2 MB text in the workspace" channels_clip_file_is "$WORKSPACE_DISPLAY" "$samples/from-here.cut"
    echo "run: check: 2 MB texts with \"Grüße €\" and \"日本\" crossed both ways as their first $(stat -c %s "$samples/from-here.cut") bytes, whole characters" >&2
  fi

  # Chat: the message reaches the workspace and its answer comes back; "print" asks for a job.
  xdotool key --window "$window" ctrl+alt+shift+c
  sleep 1
  channels_shot chat
  channels_chat "Hello, workspace"
  wait_for 30 "the chat message in the workspace" channels_recorded '"event":"workspace_chat","conn":[0-9]*,"text":"Hello, workspace"'
  wait_for 30 "the workspace's chat answer" channels_recorded '"event":"workspace_chat_answer"'
  echo "run: check: a chat message went to the workspace and its answer came back" >&2

  # A print job, as the chat's "print" asks for one.
  kill -USR2 "$WORKSPACE_SERVER_PID"
  wait_for 30 "the print job sent" channels_recorded '"event":"workspace_print_sent"'
  channels_press_print
  wait_for 60 "the job done" channels_recorded '"op":"job-done"'
  wait_for 60 "the job in the printer's log" grep -qs "Local workspace test page" "$(dirname "$CUPS_SERVER")/log/page_log"
  echo "run: check: the workspace's print job was answered in the print window and reached the printer" >&2
}

# The clipboard both ways with texts beyond Latin-1 and PNG images, and copies made again.
channels_clipboard() {
  local samples="$1"
  local from_workspace="Grüße € aus dem Arbeitsbereich" from_here="Grüße € zurück"
  printf '%s' "$from_workspace" | DISPLAY="$WORKSPACE_DISPLAY" xclip -selection clipboard -i 2>/dev/null
  wait_for 30 "the workspace's copy on this computer" channels_clip_is "$DISPLAY" "$from_workspace"
  printf "%s" "$from_here" | xclip -selection clipboard -i 2>/dev/null
  wait_for 30 "this computer's copy in the workspace" channels_clip_is "$WORKSPACE_DISPLAY" "$from_here"
  echo "run: check: \"$from_workspace\" and \"$from_here\" crossed the clipboard" >&2

  # A PNG each way, the same pixels on the other side.
  DISPLAY="$WORKSPACE_DISPLAY" xclip -selection clipboard -target image/png -i <"$samples/from-workspace.png" 2>/dev/null
  wait_for 30 "the workspace's PNG on this computer" channels_png_is "$DISPLAY" "$samples/from-workspace.png"
  xclip -selection clipboard -target image/png -i <"$samples/from-here.png" 2>/dev/null
  wait_for 30 "this computer's PNG in the workspace" channels_png_is "$WORKSPACE_DISPLAY" "$samples/from-here.png"
  echo "run: check: a PNG crossed the clipboard both ways with the same pixels" >&2
  # A copy made again after another copy is no echo: A there, B here, A there again gives A
  # here; then the picture copied here again, with those texts between, goes there again.
  local again_there="Noch einmal aus dem Arbeitsbereich" again_here="Noch einmal von hier"
  printf '%s' "$again_there" | DISPLAY="$WORKSPACE_DISPLAY" xclip -selection clipboard -i 2>/dev/null
  wait_for 30 "the workspace's copy A on this computer" channels_clip_is "$DISPLAY" "$again_there"
  printf '%s' "$again_here" | xclip -selection clipboard -i 2>/dev/null
  wait_for 30 "this computer's copy B in the workspace" channels_clip_is "$WORKSPACE_DISPLAY" "$again_here"
  printf '%s' "$again_there" | DISPLAY="$WORKSPACE_DISPLAY" xclip -selection clipboard -i 2>/dev/null
  wait_for 30 "the workspace's copy A made again on this computer" channels_clip_is "$DISPLAY" "$again_there"
  xclip -selection clipboard -target image/png -i <"$samples/from-here.png" 2>/dev/null
  wait_for 30 "this computer's PNG copied again in the workspace" channels_png_is "$WORKSPACE_DISPLAY" "$samples/from-here.png"
  echo "run: check: a text copied again in the workspace after a copy here, and a PNG copied here again, crossed again" >&2
}

# Types a chat message into the empty chat window's compose field and sends it with Ctrl+Enter.
channels_chat() {
  xdotool mousemove --window "$window" "$CHANNELS_COMPOSE_X" "$CHANNELS_COMPOSE_Y" click 1
  sleep 0.3
  xdotool type --window "$window" --delay 20 "$1"
  xdotool key --window "$window" ctrl+Return
  sleep 0.5
}

# The print window stands at the window's centre; Print is at its lower left.
channels_press_print() {
  sleep 1
  channels_shot print
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $((WIDTH / 2 - 172)) $((HEIGHT / 2 + 41)) click 1
}
