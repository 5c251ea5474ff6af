#!/usr/bin/env bash
# tarn-call against the example server, started here on port 0: every command, a call
# whose arguments hold nested data objects, an array of references and anyType values
# (read back as the implementation stored them), bad input, a missing privilege, a
# transport failure, and negotiation with a server of older versions only.
# Usage: tarn_call_test.sh TARN_CALL TARN_EXAMPLE
set -uo pipefail
call=$1 example=$2
work=$(mktemp -d)
servers=()
trap 'for p in "${servers[@]}"; do kill "$p" 2>/dev/null; done; wait; rm -rf "$work"' EXIT
failures=0

serve() {  # serve NAME [ARGS...]: starts a server, sets url_NAME and token_NAME
    local name=$1
    shift
    "$example" serve 0 "$@" >"$work/$name.out" 2>&1 &
    servers+=($!)
    for _ in $(seq 100); do grep -q '^token: ' "$work/$name.out" && break; sleep 0.1; done
    printf -v "url_$name" '%s' "$(sed -n 's/^url: //p' "$work/$name.out")"
    printf -v "token_$name" '%s' "$(sed -n 's/^token: //p' "$work/$name.out")"
}

# expect CODE PATTERN-OUT PATTERN-ERR -- tarn-call args: the exit code, and a fixed
# string each of standard output and standard error must hold ("" for anything).
expect() {
    local code=$1 out=$2 err=$3
    shift 4
    "$call" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null
    local got=$?
    if [ "$got" != "$code" ] || { [ -n "$out" ] && ! grep -qF -- "$out" "$work/stdout"; } ||
        { [ -n "$err" ] && ! grep -qF -- "$err" "$work/stderr"; }; then
        echo "FAILED: tarn-call $* -> exit $got (expected $code)"
        echo "  stdout: $(head -c 600 "$work/stdout")"
        echo "  stderr: $(head -c 600 "$work/stderr")"
        failures=$((failures + 1))
    fi
}

serve all
export TARN_TOKEN=$token_all
url=$url_all
store=tarn.dbSerializer.DbSerializerManager:data-object-store
locks=tarn.LockStresser:lock-stresser
lock_args='{"objects":[{"_type":"tarn.LockStresser","id":"a"}],"mode":"x","holdDurationMillis":1,"iters":1,"durationBetweenItersMillis":0}'

expect 0 '"name":"tarn.version.version8","serviceNamespace":"tarnd3","versionId":"4.0"' "" -- "$url" versions
expect 0 '{"_type":"tarn.LockStresser","id":"lock-stresser"}' "" -- "$url" list
TARN_TOKEN= expect 1 "" '"_type":"strata.wire.NotAuthenticated"' -- "$url" list
expect 0 '"name":"holdDurationMillis","type":"long"' "" -- "$url" describe tarn.LockStresser.AcquireLock
expect 0 '"privilege":"Global.HubServer"' "" -- "$url" describe tarn.LockStresser.DebugAcquireLock
expect 0 '"tags":["x","s","xall","sall"]' "" -- "$url" describe tarn.LockStresser.LockMode
expect 2 "" "no type or member" -- "$url" describe tarn.Nowhere

# Nested data objects, an array of references and anyType values, stored by the
# implementation and read back: what it received is what was sent.
saved='{"_type":"tarn.faultInjector.Fault","key":1,"description":"nested","target":{"_type":"tarn.faultInjector.NameTarget","name":"n"},"trigger":{"_type":"tarn.faultInjector.ProgressTrigger","percent":50},"action":{"_type":"tarn.faultInjector.ExceptionAction","fault":{"msg":"planted","faultData":[{"key":"objects","value":{"_type":"ManagedObjectReference[]","value":[{"_type":"tarn.LockStresser","id":"a"},{"_type":"tarn.DebugManager","id":"b"}]}},{"key":"when","value":{"_type":"dateTime","value":"2026-12-06T09:49:01.250Z"}}]}}}'
echo "{\"id\": 7, \"dataObject\": $saved}" >"$work/args.json"
expect 0 "null" "" -- "$url" "$store.SaveDataObject" -d "@$work/args.json"
expect 0 "$saved" "" -- "$url" "$store.LoadDataObject" -d '{"id":7,"strataType":"tarn.faultInjector.Fault"}'
expect 0 "" "" -- "$url" "$locks.AcquireLock" -d "$lock_args"
expect 0 '{"_type":"tarn.DebugManager","id":"debug-manager"}' "" -- "$url" tarn.ServiceInstance:service-instance.debugManager
expect 1 "" '"_type":"tarn.fault.SecurityConfigFault","msg":"no SSL certificate is configured"' -- "$url" tarn.SecurityManager:security-manager.reloadSslCertificate
expect 1 "" '"_type":"strata.MethodFault","msg":"no lock mode' -- "$url" "$locks.AcquireLock" -d '{"mode":"q","holdDurationMillis":1,"iters":1,"durationBetweenItersMillis":0}'
expect 0 "null" "<e:Envelope" -- -v "$url" "$locks.AcquireLock" -d "$lock_args"

# A task method followed to its end: the trace's result, or the traced member's fault
# inside it; without --wait, the task itself.
debug=tarn.DebugManager:debug-manager.traceOperation
trace='{"mo":{"_type":"tarn.ServiceInstance","id":"service-instance"},"method":"tarn.ServiceInstance.debugManager"}'
expect 0 '"nonTaskResult":{"_type":"tarn.DebugManager","id":"debug-manager"}' "" -- --wait "$url" "$debug" -d "$trace"
expect 0 '{"_type":"cairn.Task","id":' "" -- "$url" "$debug" -d "$trace"
expect 0 '"nonTaskError":{"_type":"tarn.fault.SecurityConfigFault"' "-- waiting for cairn.Task:" -- -v --wait --wait-timeout 60 "$url" "$debug" \
    -d '{"mo":{"_type":"tarn.SecurityManager","id":"security-manager"},"method":"tarn.SecurityManager.reloadSslCertificate"}'
expect 2 "" "is no task method" -- --wait "$url" "$locks.AcquireLock" -d "$lock_args"

# Bad input: exit 2 with the line and column, or the path.
expect 2 "" 'not JSON at line 2, column 11' -- "$url" "$locks.AcquireLock" -d $'{"mode":"x",\n "iters": }'
expect 2 "" '"path":"/args/objects[0]/id"' -- "$url" "$locks.AcquireLock" -d '{"objects":[{"_type":"tarn.LockStresser"}]}'
expect 2 "" '"path":"/args/iters"' -- "$url" "$locks.AcquireLock" -d '{"mode":"x","holdDurationMillis":1,"iters":"1","durationBetweenItersMillis":0}'
expect 2 "" "has no member" -- "$url" "$locks.Unlock"
expect 2 "" "unknown option" -- --frobnicate "$url" versions
# A privileged member without a token.
TARN_TOKEN= expect 1 "" '"_type":"strata.wire.NotAuthorized"' -- "$url" "$locks.AcquireLock" -d "$lock_args"
# Transport: nothing listens there.
expect 3 "" "connecting failed" -- http://127.0.0.1:1/orbit versions
expect 0 "tarn-call " "" -- --version
expect 0 "Exit codes" "" -- --help

# A server of older versions only: the newest in common is spoken, a newer one refused.
serve old --versions tarn.version.version6,tarn.version.version7,cairn.version.version5
TARN_TOKEN=$token_old expect 0 "" "-- API version tarn.version.version7" -- -v "$url_old" "$locks.AcquireLock" -d "$lock_args"
TARN_TOKEN=$token_old expect 1 "" '"_type":"strata.wire.UnknownVersion"' -- --api-version tarn.version.dev "$url_old" "$locks.AcquireLock" -d "$lock_args"
TARN_TOKEN=$token_old expect 2 "" "has no member markLogs" -- "$url_old" tarn.DebugManager:debug-manager.markLogs -d '{"message":"m"}'

echo "tarn-call: $failures failed"
[ "$failures" = 0 ]
