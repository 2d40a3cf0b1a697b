#!/usr/bin/env bash
# Whether a typed password outlives its screen in the real client, read as a hostile reader of
# the running process would (tests/newcomer/memory_scan.py, every writable mapping, as root).
# The client runs on a private Xvfb against the broker peer over HTTPS on loopback; xdotool
# types a fresh random password into the sign-in form. Two ways through:
#   refused   the broker refuses the sign-in; the form is up again with its error
#   session   the local workspace (scripts/workspace.sh) grants a session, then Ctrl+Alt+Shift+Q
#   pasted    as session, the password pasted with Ctrl+V from the X clipboard instead of typed;
#             the clipboard's owner goes before Connect (as a password manager clears it), and
#             the scan runs 5 s into the session
# Each scan runs about 3 s after the screen moved on and must find no 12 characters of the
# password in a row, as bytes or as 16-bit characters, nor any in the client's logs and settings.
# Controls: the same scan finds the password while it is typed in the open form, and never finds
# a decoy that was never typed; the broker got the password exactly as typed. The bearer the
# broker grants is found while its session is up and must be gone once it has ended.
#
#   tests/newcomer/secrets-check.sh [refused|session|pasted ...]     (refused and session without arguments)
#
# TESSARY_CLIENT=PATH runs that binary; TESSARY_KEEP_RUN=1 keeps the work folder. Exits 77 when
# it cannot read another process's memory (not root).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
client="${TESSARY_CLIENT:-$root/build/normal/client/native/tessary-client}"
scan="$root/tests/newcomer/memory_scan.py"
[ -x "$client" ] || { echo "secrets-check: no client at $client (build tessary-client first)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "secrets-check: skipped: reading another process's memory needs root" >&2; exit 77; }
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(refused session)

# shellcheck source=scripts/workspace.sh
. "$root/scripts/workspace.sh"
work="$(mktemp -d)"
workspace_own_home "$work/home"
xvfb_pid="" wm_pid="" client_pid="" broker_pid="" owner_pid=""
stop() {  # stop PID...: each one, and wait for it
  local pid
  for pid in "$@"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do [ -n "$pid" ] && wait "$pid" 2>/dev/null || true; done
}
cleanup() {
  stop "$client_pid" "$broker_pid" "$owner_pid"
  workspace_stop
  stop "$wm_pid" "$xvfb_pid"
  [ -n "${TESSARY_KEEP_RUN:-}" ] && echo "secrets-check: kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() { echo "secrets-check: failed: $*" >&2; exit 1; }
SECONDS=0

random_secret() {
  /usr/bin/python3 -c 'import secrets, string; a = string.ascii_letters + string.digits; print("".join(secrets.choice(a) for _ in range(36)))'
}
decoy="$(random_secret)"

# A CA of our own and the broker's certificate for 127.0.0.1; the client trusts it by SSL_CERT_FILE.
pki="$work/pki"
mkdir -p "$pki"
openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$pki/ca.key" \
  -out "$pki/ca.pem" -days 2 -subj /CN=secrets-check-ca -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$pki/broker.key" \
  -out "$pki/broker.csr" -subj /CN=127.0.0.1 2>/dev/null
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n' >"$pki/broker.ext"
openssl x509 -req -in "$pki/broker.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -extfile "$pki/broker.ext" -out "$pki/broker.pem" 2>/dev/null

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp +extension GLX -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(tail -n 5 "$work/xvfb.log")"
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!

broker_start() {  # broker_start SCRIPT: the broker peer over HTTPS; sets broker_pid and broker_url
  local port
  /usr/bin/python3 "$root/tests/peers/broker.py" --host 127.0.0.1 --port 0 --cert "$pki/broker.pem" \
    --key "$pki/broker.key" --script "$1" --record "$work/broker-requests.jsonl" \
    >"$work/broker.out" 2>"$work/broker.log" &
  broker_pid=$!
  port="$(workspace_listening_port "$work/broker.out" "$broker_pid")" || fail "the broker did not start"
  broker_url="https://127.0.0.1:$port"
}

logs_say() { cat "$work"/logs/*.log 2>/dev/null | grep -qs "$1"; }
wait_for() {  # wait_for SECONDS WHAT COMMAND...
  local until=$((SECONDS + $1)) what="$2"
  shift 2
  while [ "$SECONDS" -le "$until" ]; do
    "$@" && return 0
    kill -0 "$client_pid" 2>/dev/null || fail "the client ended before $what: $(tail -n 5 "$work/client.out")"
    sleep 0.1
  done
  fail "no $what within $1 s"
}

client_start() {  # a fresh client with its own logs and settings; sets client_pid and window
  rm -rf "$work/logs" "$work/config"
  mkdir -p "$work/logs" "$work/config/tessary"
  echo '{"suppress_v1_features_on_startup": true}' >"$work/config/tessary/settings.json"
  SSL_CERT_FILE="$pki/ca.pem" TESSARY_CLIENT_LOG_DIR="$work/logs" XDG_CONFIG_HOME="$work/config" \
    TESSARY_AUDIO_DISABLE=1 TESSARY_DISABLE_LOCAL_PRINTING=1 "$client" >"$work/client.out" 2>&1 &
  client_pid=$!
  wait_for 120 "its first frame" logs_say "window: first frame presented"
  window="$(xdotool search --name '^Tessary Client$' | head -n 1)"
  [ -n "$window" ] || fail "no client window"
}

client_stop() {
  stop "$client_pid"
  client_pid=""
}

# The sign-in form of the 520 x 700 window, as scripts/run fills it; Connect is left to the caller.
type_sign_in() {  # type_sign_in URL USER PASSWORD
  click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.2; }
  sleep 0.3
  click 260 290
  xdotool key --window "$window" ctrl+a
  xdotool type --window "$window" --delay 20 "$1"
  click 260 340
  xdotool type --window "$window" --delay 20 "$2"
  click 260 392
  xdotool type --window "$window" --delay 20 "$3"
  # A few frames, so that the form has taken every character.
  sleep 0.5
}
press_connect() { xdotool mousemove --window "$window" 260 509 click 1; }

memory() {  # memory WHEN NAME=present|absent...: scans the client for the secrets named
  local when="$1" name out
  shift
  echo "secrets-check: $case: $when" >&2
  out="$(for name in password decoy bearer; do
      case "$name" in
        password) printf 'password %s\n' "$password" ;;
        decoy) printf 'decoy %s\n' "$decoy" ;;
        bearer) [ -n "${bearer:-}" ] && printf 'bearer %s\n' "$bearer" ;;
      esac
    done | "$scan" "$client_pid" "$@")" || { echo "$out" >&2; fail "$case: $when"; }
  echo "$out" | sed 's/^memory_scan: /  /' >&2
}

# What xdotool typed is what the broker got: the scans look for the password that was sent.
sent_as_typed() {
  grep -qs "\"body_hex\":\"[0-9a-f]*$(workspace_hex "\"password\":\"$password\"")" "$work/broker-requests.jsonl" ||
    fail "$case: the broker did not get the password as typed"
}

files_clean() {  # no 12 characters of the password in a row in what the client wrote
  local i
  for i in $(seq 0 $((${#password} - 12))); do printf '%s\n' "${password:i:12}"; done >"$work/pieces"
  if grep -rlF -f "$work/pieces" "$work/logs" "$work/config" >"$work/files-with-it"; then
    fail "$case: the password is in $(tr '\n' ' ' <"$work/files-with-it")"
  fi
}

refused_case() {
  local script="$work/refused.json" refusal
  refusal="$(workspace_hex '{"error":"invalid credentials"}')"
  cat >"$script" <<EOF
{"routes": {
  "POST /v1/auth/login": [{"status": 401, "body_hex": "$refusal"}],
  "GET /v1/release/recommended-version": [{"status": 404, "body_hex": ""}]
}}
EOF
  broker_start "$script"
  client_start
  type_sign_in "$broker_url" demo "$password"
  memory "typed in the open form" password=present decoy=absent
  press_connect
  wait_for 60 "the refusal" logs_say "login rejected"
  sent_as_typed
  sleep 3
  memory "3 s after the refusal" password=absent decoy=absent
  files_clean
  client_stop
  stop "$broker_pid"
  broker_pid=""
}

# The workspace's own grants, behind a broker over HTTPS that gives a fresh bearer.
session_broker_start() {
  BEARER="$bearer" /usr/bin/python3 -c '
import json, os, sys
script = json.load(open(sys.argv[1]))
login = json.dumps({"bearer": os.environ["BEARER"], "user_id": "demo"}).encode()
script["routes"]["POST /v1/auth/login"] = [{"status": 200, "body_hex": login.hex()}]
json.dump(script, open(sys.argv[2], "w"))' "$work/workspace/broker-script.json" "$1"
  broker_start "$1"
}

session_case() {
  local script="$work/session.json"
  workspace_start "$work/workspace" || fail "the local workspace did not start"
  session_broker_start "$script"
  client_start
  type_sign_in "$broker_url" demo "$password"
  press_connect
  wait_for 90 "a session" grep -qsE '"event": ?"bridge_open"' "$SESSION_SERVER_RECORD"
  sent_as_typed
  sleep 3
  # The session holds its bearer: the control of the scan after it.
  memory "3 s into the session" password=absent bearer=present decoy=absent
  xdotool key --window "$window" ctrl+alt+shift+q
  wait_for 30 "the disconnect" grep -qsE '"event": ?"bridge_closed"' "$SESSION_SERVER_RECORD"
  wait_for 30 '"user disconnect"' logs_say "user disconnect"
  sleep 3
  memory "3 s after the disconnect" password=absent bearer=absent decoy=absent
  files_clean
  client_stop
  stop "$broker_pid"
  broker_pid=""
  workspace_stop
}

# The password is put on the X clipboard (never in a command line) and pasted into its entry.
pasted_case() {
  local script="$work/session.json"
  workspace_start "$work/workspace" || fail "the local workspace did not start"
  session_broker_start "$script"
  client_start
  printf '%s' "$password" | xclip -selection clipboard -quiet -i >"$work/xclip.log" 2>&1 &
  owner_pid=$!
  sleep 0.3
  type_sign_in "$broker_url" demo ""
  xdotool key --window "$window" ctrl+v
  sleep 0.5
  memory "pasted in the open form" password=present decoy=absent
  # Nobody holds the clipboard any more: what is left of the password is the client's.
  stop "$owner_pid"
  owner_pid=""
  press_connect
  wait_for 90 "a session" grep -qsE '"event": ?"bridge_open"' "$SESSION_SERVER_RECORD"
  sent_as_typed
  sleep 5
  memory "5 s into the session" password=absent bearer=present decoy=absent
  files_clean
  client_stop
  stop "$broker_pid"
  broker_pid=""
  workspace_stop
}

for case in "${cases[@]}"; do
  password="$(random_secret)"
  bearer="$(random_secret)"
  case "$case" in
    refused) refused_case ;;
    session) session_case ;;
    pasted) pasted_case ;;
    *) fail "no case $case (refused, session, pasted)" ;;
  esac
done
echo "secrets-check: no copy of a typed or pasted password left (${cases[*]}), in ${SECONDS} s" >&2
