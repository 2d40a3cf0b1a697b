# The clipboard against an RFB server that takes and sends cut text beside the clipboard channel,
# counted over rounds; sourced by tests/newcomer/channels.sh when TESSARY_RUN_CHANNELS=echo.
# TESSARY_RUN_ECHO names the checks, separated by commas (TESSARY_RUN_ECHO_ROUNDS rounds each, 10
# unless told):
#
#   paste        "Ωmega paste ß €" copied here, then Ctrl+V in the remote view into an entry of
#                the workspace (zenity): the workspace's clipboard and what the entry got, whole
#   cafe         the same with "café"
#   two-copies   "ΩaN" then "ΩbN" copied here 0.3 s apart, and as many rounds 0.8 s apart: both
#                sides end on the second (meant for a slow link, TESSARY_WORKSPACE_DELAY_MS=300)
#   question     "?mega" copied there 5 s after "Ωmega" here crosses
#   manager      one round: a clipboard manager in the workspace takes our text again every 200 ms
#                for 60 s; no "?" ever shows here
#
# Each check says how many rounds went whole and what was seen instead; any miss fails the run.

echo_rounds="${TESSARY_RUN_ECHO_ROUNDS:-10}"
echo_missed=""
echo_clip() { channels_clip "$1" || true; }
echo_copy() { printf '%s' "$2" | DISPLAY="$1" xclip -selection clipboard -i 2>/dev/null; }
# Until display $1's clipboard holds $2, $3 s at most.
echo_until() {
  local until=$((SECONDS + $3))
  while [ "$SECONDS" -le "$until" ]; do
    [ "$(echo_clip "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
echo_count() {  # echo_count NAME WHOLE ROUNDS SEEN
  echo "run: check: $1: whole $2 of $3${4:+; seen instead:$4}" >&2
  [ "$2" = "$3" ] || echo_missed="$echo_missed $1"
}

# Ctrl+V in the remote view, into a zenity entry of the workspace, then Return.
echo_paste() {
  local name="$1" text="$2" round whole=0 seen="" out there pasted zpid
  for round in $(seq "$echo_rounds"); do
    echo_copy "$WORKSPACE_DISPLAY" "before $round"
    echo_until "$DISPLAY" "before $round" 15 || true
    echo_copy "$DISPLAY" "$text"
    echo_until "$WORKSPACE_DISPLAY" "$text" 15 || true
    out="$work/paste-$name-$round.out"
    DISPLAY="$WORKSPACE_DISPLAY" NO_AT_BRIDGE=1 timeout 30 /usr/bin/zenity --entry --title "paste-check-$round" \
      --text "Paste here" >"$out" 2>/dev/null &
    zpid=$!
    DISPLAY="$WORKSPACE_DISPLAY" timeout 15 xdotool search --sync --onlyvisible --name "paste-check-$round" >/dev/null 2>&1 || true
    sleep 1
    xdotool key --window "$window" ctrl+v
    sleep 2
    xdotool key --window "$window" Return
    wait "$zpid" 2>/dev/null || true
    pasted="$(cat "$out")" there="$(echo_clip "$WORKSPACE_DISPLAY")"
    if [ "$pasted" = "$text" ] && [ "$there" = "$text" ]; then
      whole=$((whole + 1))
    else
      seen="$seen round $round: pasted \"$pasted\", there \"$there\";"
    fi
  done
  echo_count "Ctrl+V of \"$text\"" "$whole" "$echo_rounds" "$seen"
}

echo_two_copies() {
  local gap round whole seen here there a b
  for gap in 0.3 0.8; do
    whole=0 seen=""
    for round in $(seq "$echo_rounds"); do
      a="Ωa$round" b="Ωb$round"
      echo_copy "$DISPLAY" "$a"
      sleep "$gap"
      echo_copy "$DISPLAY" "$b"
      # Long enough for every echo to come back over the slow link, and then some.
      echo_until "$WORKSPACE_DISPLAY" "$b" 15 || true
      sleep 5
      here="$(echo_clip "$DISPLAY")" there="$(echo_clip "$WORKSPACE_DISPLAY")"
      if [ "$here" = "$b" ] && [ "$there" = "$b" ]; then
        whole=$((whole + 1))
      else
        seen="$seen round $round: \"$here\" here, \"$there\" there;"
      fi
    done
    echo_count "two copies $gap s apart" "$whole" "$echo_rounds" "$seen"
  done
}

echo_question() {
  local round whole=0 seen="" start
  for round in $(seq "$echo_rounds"); do
    start=$SECONDS
    echo_copy "$DISPLAY" "Ωmega"
    echo_until "$WORKSPACE_DISPLAY" "Ωmega" 15 || true
    sleep $((5 - (SECONDS - start) > 0 ? 5 - (SECONDS - start) : 0))
    echo_copy "$WORKSPACE_DISPLAY" "?mega"
    if echo_until "$DISPLAY" "?mega" 10; then
      whole=$((whole + 1))
    else
      seen="$seen round $round: \"$(echo_clip "$DISPLAY")\" here;"
    fi
  done
  echo_count "\"?mega\" copied there 5 s after \"Ωmega\" here" "$whole" "$echo_rounds" "$seen"
}

echo_manager() {
  local text="Ωmega managed" until samples=0 wrong=0 here seen="" manager takes
  echo_copy "$DISPLAY" "$text"
  echo_until "$WORKSPACE_DISPLAY" "$text" 15 || true
  # What a clipboard manager does: it takes the selection again with what it holds, here every
  # 200 ms for 60 s, counting its takes.
  takes="$work/manager.takes"
  : >"$takes"
  (
    end=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$end" ]; do
      printf "%s" "$text" | DISPLAY="$WORKSPACE_DISPLAY" xclip -selection clipboard -i 2>/dev/null
      echo >>"$takes"
      sleep 0.2
    done
  ) &
  manager=$!
  until=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$until" ]; do
    sleep 0.5
    here="$(echo_clip "$DISPLAY")"
    samples=$((samples + 1))
    if [ "$here" != "$text" ]; then
      wrong=$((wrong + 1))
      seen="\"$here\" here"
    fi
  done
  wait "$manager" 2>/dev/null || true
  echo "run: check: a clipboard manager took \"$text\" again $(wc -l <"$takes") times in 60 s: $wrong of" \
    "$samples looks here showed another text${seen:+ ($seen)}" >&2
  [ "$wrong" = 0 ] || echo_missed="$echo_missed manager"
}

echo_check() {
  local check
  for check in $(tr ',' ' ' <<<"${TESSARY_RUN_ECHO:-paste,two-copies,question}"); do
    case "$check" in
      paste) echo_paste paste "Ωmega paste ß €" ;;
      cafe) echo_paste cafe "café" ;;
      two-copies) echo_two_copies ;;
      question) echo_question ;;
      manager) echo_manager ;;
      *) check_failed "unknown clipboard check \"$check\"" ;;
    esac
  done
  [ -z "$echo_missed" ] || check_failed "the clipboard lost a copy:$echo_missed"
}
