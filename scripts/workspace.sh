# A workspace on this computer to sign in to: Xvnc with a small desktop (openbox, a clock), the
# workspace peer in front of it (tests/peers/workspace.py: files, clipboard, printing, sound and
# chat answered as a small workspace would) and the broker test peer granting it, all on loopback.
# Sourced by scripts/run (the peers end when the shell that started them ends, so they are
# started from that shell):
#
#   workspace_start DIR   starts them and sets BROKER_URL, USER_NAME, PASSWORD, WORKSPACE_DISPLAY,
#                         WORKSPACE_UPLOADS, WORKSPACE_DOWNLOAD, WORKSPACE_SERVER_PID (SIGUSR2
#                         sends a print job), WORKSPACE_RFB_PORT (Xvnc's own port, for a viewer
#                         that speaks RFB directly), SESSION_SERVER_RECORD and WORKSPACE_PIDS;
#                         files go to DIR
#   support_start DIR     for the support mode instead: a small endpoint behind the relay test
#                         peer (tests/peers/relay.py; its picture moves) and the broker test peer,
#                         which grants an endpoint session and carries the relay on its own
#                         address; sets BROKER_URL, ENDPOINT_ID, BEARER_FILE (the client reads
#                         and deletes it), RELAY_RECORD and WORKSPACE_PIDS
#   workspace_stop        stops every process it started, by pid
#   workspace_window_manager LOG   openbox on $DISPLAY, once it manages the screen
#   workspace_own_home DIR   gives everything started from here on a home of its own in DIR
#                         (HOME, the XDG folders, a runtime folder), so that no check writes
#                         into the user's; DIR goes with the caller's work folder.
#                         WORKSPACE_USER_ENV holds `env` arguments that give the user's back
#
# TESSARY_WORKSPACE_CUT_TEXT=1 has Xvnc take and send RFB cut text (-AcceptCutText=1
# -SendCutText=1, its own default, as a real workspace's RFB server has it), beside the session
# server's clipboard on channel 3: a copy then crosses on both, and cut text carries only Latin-1.
#
# TESSARY_WORKSPACE_RFB=x11vnc serves the desktop with x11vnc on an Xvfb instead (cut text on
# both ways, as x11vnc has it). TESSARY_WORKSPACE_DELAY_MS=N puts a proxy holding every byte N ms
# each way between the client and the session server (tests/peers/delay_proxy.py).
#
# The local broker grants a session to any user name and password: it is a test peer, not a
# broker. Nothing here listens beyond 127.0.0.1.

WORKSPACE_PIDS=""
workspace_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

workspace_stop() {
  local pid alive
  for pid in $WORKSPACE_PIDS; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    alive=""
    for pid in $WORKSPACE_PIDS; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ -z "$alive" ] && break
    sleep 0.1
  done
  for pid in $WORKSPACE_PIDS; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in $WORKSPACE_PIDS; do wait "$pid" 2>/dev/null || true; done
  WORKSPACE_PIDS=""
}

workspace_own_home() {
  local dir="$1" name set=()
  WORKSPACE_USER_ENV=()
  # env takes its -u options before the assignments.
  for name in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_DOWNLOAD_DIR XDG_RUNTIME_DIR; do
    if [ -n "${!name+set}" ]; then set+=("$name=${!name}"); else WORKSPACE_USER_ENV+=(-u "$name"); fi
  done
  WORKSPACE_USER_ENV+=("${set[@]}")
  mkdir -p "$dir/.config" "$dir/.local/share" "$dir/.cache" "$dir/.local/state" "$dir/Downloads"
  mkdir -p -m 0700 "$dir/runtime"
  export HOME="$dir" XDG_CONFIG_HOME="$dir/.config" XDG_DATA_HOME="$dir/.local/share" XDG_CACHE_HOME="$dir/.cache" \
    XDG_STATE_HOME="$dir/.local/state" XDG_DOWNLOAD_DIR="$dir/Downloads" XDG_RUNTIME_DIR="$dir/runtime"
}

workspace_hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
workspace_free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# The first line a peer prints: {"event": "listening", "port": N}.
workspace_listening_port() {
  local file="$1" pid="$2"
  for _ in $(seq 100); do
    if [ -s "$file" ]; then
      sed -n '1s/.*"port": *\([0-9]*\).*/\1/p' "$file"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# workspace_shown_in DIR W H CORNER SHOT...: whether a picture of the window, which SHOT... writes
# to DIR/window.png, shows the workspace's W x H screen pixel for pixel, taken while that screen
# stood still, with the bottom-right CORNER x CORNER pixels (where a compositor draws the
# pointer; 0 for none) left out of both; a few tries half a second apart, as a loaded machine may show the
# newest picture a little late. WORKSPACE_MISMATCH says why not.
workspace_shown_in() {
  local dir="$1" w="$2" h="$3" corner="$4" size differing
  shift 4
  local mask=()
  [ "$corner" -gt 0 ] && mask=(-fill black -draw "rectangle $((w - corner)),$((h - corner)) $((w - 1)),$((h - 1))")
  WORKSPACE_MISMATCH="the workspace's screen did not stand still"
  for _ in $(seq 30); do
    # xwd reads every window of the screen, and ends when one goes meanwhile (the xclip of a
    # clipboard read): another try.
    xwd -root -silent -display "$WORKSPACE_DISPLAY" | convert xwd:- "$dir/desk-before.png" || continue
    "$@"
    xwd -root -silent -display "$WORKSPACE_DISPLAY" | convert xwd:- "$dir/desk-after.png" || continue
    [ "$(compare -metric AE "$dir/desk-before.png" "$dir/desk-after.png" null: 2>&1)" = "0" ] || continue
    size="$(identify -format '%wx%h' "$dir/desk-before.png")"
    convert "$dir/desk-before.png" "${mask[@]}" "$dir/desk-masked.png"
    convert "$dir/window.png" "${mask[@]}" "$dir/window-masked.png"
    differing="$(compare -metric AE "$dir/desk-masked.png" "$dir/window-masked.png" null: 2>&1 || true)"
    if [ "$size" != "${w}x${h}" ]; then
      WORKSPACE_MISMATCH="the workspace is $size, the window ${w}x${h}"
    elif [ "$differing" != "0" ]; then
      WORKSPACE_MISMATCH="$differing pixels of the window differ from the workspace's screen"
    else
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# workspace_window_manager LOG: openbox on $DISPLAY, returned once it manages the screen (owns
# the window manager's check window), as a desktop's is before any program starts: a window
# mapped before that is taken over unfocused, and a key like Alt+F4 then reaches nobody. Its pid
# in WORKSPACE_WM_PID; 1 (and no openbox left) when it ended or took nothing within 20 s.
workspace_window_manager() {
  local log="$1"
  openbox >"$log" 2>&1 &
  WORKSPACE_WM_PID=$!
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$WORKSPACE_WM_PID" 2>/dev/null || { echo "openbox ended: $(tail -n 5 "$log")" >&2; return 1; }
    sleep 0.1
  done
  kill "$WORKSPACE_WM_PID" 2>/dev/null || true
  wait "$WORKSPACE_WM_PID" 2>/dev/null || true
  echo "openbox did not take the screen within 20 s" >&2
  return 1
}

workspace_fail() {
  echo "local workspace: $*" >&2
  workspace_stop
}

workspace_start() {
  local dir="$1" width="${TESSARY_WORKSPACE_WIDTH:-1024}" height="${TESSARY_WORKSPACE_HEIGHT:-768}"
  local rfb_port desk session_pid session_port broker_pid broker_port expires grant cut_text=0
  mkdir -p "$dir"
  [ -n "${TESSARY_WORKSPACE_CUT_TEXT:-}" ] && [ "$TESSARY_WORKSPACE_CUT_TEXT" != 0 ] && cut_text=1
  # The desktop: Xvnc picks a free display and writes its number to descriptor 3.
  rfb_port="$(workspace_free_port)"
  if [ "${TESSARY_WORKSPACE_RFB:-}" = x11vnc ]; then
    Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset 3>"$dir/xvnc.display" \
      >"$dir/xvfb.log" 2>&1 &
  else
    Xvnc -displayfd 3 -rfbport "$rfb_port" -localhost -SecurityTypes None -geometry "${width}x${height}" -depth 24 \
      -nolisten tcp -noreset -desktop "Tessary local workspace" -SendPrimary=0 -SendCutText="$cut_text" \
      -AcceptCutText="$cut_text" 3>"$dir/xvnc.display" >"$dir/xvnc.log" 2>&1 &
  fi
  WORKSPACE_PIDS="$WORKSPACE_PIDS $!"
  for _ in $(seq 100); do [ -s "$dir/xvnc.display" ] && break; sleep 0.1; done
  [ -s "$dir/xvnc.display" ] || { workspace_fail "the desktop did not start: $(tail -n 5 "$dir"/x*.log)"; return 1; }
  desk=":$(tr -d '[:space:]' <"$dir/xvnc.display")"
  if [ "${TESSARY_WORKSPACE_RFB:-}" = x11vnc ]; then
    # x11vnc takes and sends cut text (its default), the CLIPBOARD selection only.
    x11vnc -display "$desk" -rfbport "$rfb_port" -localhost -nopw -forever -shared -noprimary -nosetprimary \
      -norc -quiet >"$dir/x11vnc.log" 2>&1 &
    WORKSPACE_PIDS="$WORKSPACE_PIDS $!"
    for _ in $(seq 100); do
      /usr/bin/python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' \
        "$rfb_port" 2>/dev/null && break
      sleep 0.1
    done
  fi
  DISPLAY="$desk" xsetroot -solid '#3a6ea5' || true
  DISPLAY="$desk" openbox >"$dir/openbox.log" 2>&1 &
  WORKSPACE_PIDS="$WORKSPACE_PIDS $!"
  DISPLAY="$desk" xclock -geometry 220x220+60+60 >/dev/null 2>&1 &
  WORKSPACE_PIDS="$WORKSPACE_PIDS $!"

  # The session server: every connection is welcomed with every ability, its channel 1 joined to
  # the desktop and the other channels answered. The clipboard goes over channel 3 (and RFB cut
  # text, when switched on above), and a selection made in the workspace stays there.
  mkdir -p "$dir/uploads"
  printf 'Hello from the local workspace.\nThis file was offered for download when you signed in.\n' >"$dir/download.txt"
  /usr/bin/python3 "$workspace_root/tests/peers/workspace.py" --host 127.0.0.1 --port 0 \
    --bridge-rfb "127.0.0.1:$rfb_port" --workspace-dir "$dir" --workspace-display "$desk" \
    >"$dir/session-server.out" 2>"$dir/session-server.log" &
  session_pid=$!
  WORKSPACE_PIDS="$WORKSPACE_PIDS $session_pid"
  session_port="$(workspace_listening_port "$dir/session-server.out" "$session_pid")" ||
    { workspace_fail "the session server did not start"; return 1; }

  # A slow link: the client reaches the session server through a proxy that holds every byte
  # TESSARY_WORKSPACE_DELAY_MS each way.
  if [ -n "${TESSARY_WORKSPACE_DELAY_MS:-}" ] && [ "$TESSARY_WORKSPACE_DELAY_MS" != 0 ]; then
    local proxy_pid
    /usr/bin/python3 "$workspace_root/tests/peers/delay_proxy.py" --port 0 --to "127.0.0.1:$session_port" \
      --delay-ms "$TESSARY_WORKSPACE_DELAY_MS" >"$dir/proxy.out" 2>"$dir/proxy.log" &
    proxy_pid=$!
    WORKSPACE_PIDS="$WORKSPACE_PIDS $proxy_pid"
    session_port="$(workspace_listening_port "$dir/proxy.out" "$proxy_pid")" ||
      { workspace_fail "the delaying proxy did not start"; return 1; }
  fi

  # The broker: any sign-in gets a bearer, and the session request the grant of that server.
  expires=$(( $(date +%s) + 8 * 3600 ))
  grant='{"session_id":"local-1","capability":"local-capability","multiplex":"127.0.0.1:'"$session_port"'","expires_at":'"$expires"'}'
  cat >"$dir/broker-script.json" <<EOF
{"routes": {
  "POST /v1/auth/login": [{"status": 200, "body_hex": "$(workspace_hex '{"bearer":"local-bearer","user_id":"demo"}')"}],
  "POST /v1/sessions": [{"status": 201, "body_hex": "$(workspace_hex "$grant")"}],
  "POST /v1/sessions/local-1/refresh": [{"status": 200, "body_hex": "$(workspace_hex "$grant")"}],
  "GET /v1/release/recommended-version": [{"status": 404, "body_hex": ""}]
}}
EOF
  /usr/bin/python3 "$workspace_root/tests/peers/broker.py" --host 127.0.0.1 --port 0 --script "$dir/broker-script.json" \
    --record "$dir/broker-requests.jsonl" >"$dir/broker.out" 2>"$dir/broker.log" &
  broker_pid=$!
  WORKSPACE_PIDS="$WORKSPACE_PIDS $broker_pid"
  broker_port="$(workspace_listening_port "$dir/broker.out" "$broker_pid")" ||
    { workspace_fail "the broker did not start"; return 1; }

  BROKER_URL="http://127.0.0.1:$broker_port"
  USER_NAME="demo"
  PASSWORD="demo"
  WORKSPACE_DISPLAY="$desk"
  WORKSPACE_UPLOADS="$dir/uploads"
  WORKSPACE_DOWNLOAD="$dir/download.txt"
  WORKSPACE_SERVER_PID="$session_pid"
  WORKSPACE_RFB_PORT="$rfb_port"
  SESSION_SERVER_RECORD="$dir/session-server.out"
}

support_start() {
  local dir="$1" relay_pid relay_port broker_pid broker_port route grant
  mkdir -p "$dir"
  ENDPOINT_ID="demo-endpoint"
  route='"endpoint_id":"'"$ENDPOINT_ID"'","session_id":"local-support-1","join_id":"local-join-1","operator_id":"local-operator"'
  RELAY_RECORD="$dir/relay.jsonl"
  /usr/bin/python3 "$workspace_root/tests/peers/relay.py" --host 127.0.0.1 --port 0 --record "$RELAY_RECORD" \
    --connections '[[{"op":"endpoint",'"$route"'}]]' >"$dir/relay.out" 2>"$dir/relay.log" &
  relay_pid=$!
  WORKSPACE_PIDS="$WORKSPACE_PIDS $relay_pid"
  relay_port="$(workspace_listening_port "$dir/relay.out" "$relay_pid")" ||
    { workspace_fail "the relay did not start: $(tail -n 5 "$dir/relay.log")"; return 1; }

  # The relay is dialled at the broker's own address: the broker hands WebSocket upgrades on.
  grant='{"session_id":"local-support-1","capability":"local-capability","multiplex":"127.0.0.1:1","join_id":"local-join-1"}'
  printf '{"routes": {"POST /keln/v1/endpoints/%s/sessions": [{"status": 200, "body_hex": "%s"}]}}\n' \
    "$ENDPOINT_ID" "$(workspace_hex "$grant")" >"$dir/broker-script.json"
  /usr/bin/python3 "$workspace_root/tests/peers/broker.py" --host 127.0.0.1 --port 0 --script "$dir/broker-script.json" \
    --record "$dir/broker-requests.jsonl" --upgrade-to "$relay_port" >"$dir/broker.out" 2>"$dir/broker.log" &
  broker_pid=$!
  WORKSPACE_PIDS="$WORKSPACE_PIDS $broker_pid"
  broker_port="$(workspace_listening_port "$dir/broker.out" "$broker_pid")" ||
    { workspace_fail "the broker did not start"; return 1; }

  # What a support console hands the operator's client: a bearer, in a file only they may read.
  BEARER_FILE="$dir/bearer"
  (umask 077 && printf 'local-support-bearer\n' >"$BEARER_FILE")
  BROKER_URL="http://127.0.0.1:$broker_port"
}
