#!/usr/bin/env bash
# The several-machines recipe of docs/command-line.md, run for real: two nodes, each a network
# namespace joined to this host by a veth pair, with its own sshd (key login only, an
# unprivileged user), its own pid and mount namespace, and the shared folder as a FUSE
# (bindfs) mount of its own, so neither node sees the other's processes or locks.
# Network discipline: only 10.231.77.0/24 is used, an unreachable route for it is added
# before anything else, and only what this script made is ever changed or removed.
# Usage: cli_machines.sh PROGRAM_FOLDER      (exit 77: cannot run here, skipped)
set -euo pipefail
program=$(realpath "$1")
skip() { echo "SKIP: $*"; exit 77; }
fail() {
    echo "FAIL: $*" >&2
    for log in joblog errors; do [ -f "$work/$log" ] && { echo "--- $log" && cat "$work/$log"; } >&2; done
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, users, mounts)"
for tool in ip unshare bindfs parallel ssh ssh-keygen /usr/sbin/sshd useradd; do
    command -v "$tool" >/dev/null || skip "no $tool here"
done
[ -e /dev/fuse ] || skip "no FUSE here"
ip netns list >/dev/null 2>&1 || skip "ip netns does not work here"
# Each node's mounts are kept from this host's by making its copy of / private, which takes
# / to be a mount point: in a plain chroot it is a folder of the host's root.
mountpoint -q / || skip "/ is no mount point here (a chroot): the nodes could not mount privately"

net=10.231.77
ip route show "$net.0/24" | grep -q . && skip "$net.0/24 is already routed on this machine"
user=veltnode$$
work=$(mktemp -d /tmp/veltrano-machines-XXXXXX)
chmod 755 "$work"
node_pids=()
made_route=0
made_user=0
cleanup() {
    set +e
    for pid in "${node_pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    for i in 1 2; do
        ip netns pids "velt$$-$i" 2>/dev/null | xargs -r kill -KILL
        ip netns delete "velt$$-$i" 2>/dev/null
    done
    mountpoint -q "$work/shared" && umount "$work/shared"
    [ "$made_route" -eq 1 ] && ip route delete unreachable "$net.0/24"
    [ "$made_user" -eq 1 ] && userdel -r "$user" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# First of all: nothing for these addresses may leave this machine.
ip route add unreachable "$net.0/24" && made_route=1 || skip "cannot add routes here"

useradd -m -s /bin/sh "$user" && made_user=1 || skip "cannot add a user here"
usermod -p '*' "$user"  # no password, yet not locked: sshd refuses locked accounts
setpriv --reuid="$user" --regid="$user" --clear-groups test -x "$program/veltrano-convert" ||
    skip "other users cannot enter $program (a build below a private home?)"
ssh-keygen -q -t ed25519 -N '' -f "$work/client" && ssh-keygen -q -t ed25519 -N '' -f "$work/host"
install -d -o "$user" -m 700 "/home/$user/.ssh"
install -o "$user" -m 600 "$work/client.pub" "/home/$user/.ssh/authorized_keys"

# Installed "on the system PATH" as docs/command-line.md says: each node sees veltrano-convert in
# /usr/local/bin (a private bind mount in its own mount namespace).
mkdir -p "$work/bin"
ln -s "$program/veltrano-convert" "$work/bin/veltrano-convert"

# The shared folder: one export, mounted separately on each node at the same path.
shared=$work/shared
mkdir -p "$work/export/in" "$work/export/out" "$shared"
chown -R "$user" "$work/export"
mount --bind "$work/export" "$shared"  # the controlling host sees it here too
# OpenSSH 9.8 and later (Debian 13) refuse a source at once, for a while, after one of its
# connections ends unauthenticated ("PerSourcePenalties"): one such connection among the
# batch's many logins and a node refuses its first jobs within milliseconds. The test's
# sshd serves this host alone and turns it off where it has it.
penalties=""
printf 'HostKey %s\nPerSourcePenalties no\n' "$work/host" >"$work/probe.conf"
/usr/sbin/sshd -t -f "$work/probe.conf" 2>/dev/null && penalties="PerSourcePenalties no"
node_pids=()
for i in 1 2; do
    host_ip=$net.$((i * 4 - 3)) node_ip=$net.$((i * 4 - 2))
    ip netns add "velt$$-$i"
    ip link add "vh$$$i" type veth peer name "vn$$$i" netns "velt$$-$i"
    ip addr add "$host_ip/30" dev "vh$$$i"
    ip link set "vh$$$i" up
    ip -n "velt$$-$i" addr add "$node_ip/30" dev "vn$$$i"
    ip -n "velt$$-$i" link set "vn$$$i" up
    ip -n "velt$$-$i" link set lo up
    cat >"$work/sshd$i.conf" <<EOF
ListenAddress $node_ip
HostKey $work/host
PidFile none
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
AllowUsers $user
# parallel opens one connection per CPU at once; past 10 unanswered ones sshd drops some
MaxStartups 200
$penalties
EOF
    mkdir -p /run/sshd
    ip netns exec "velt$$-$i" unshare --pid --fork --mount-proc --mount --propagation private \
        sh -c 'mount --bind "$1" /usr/local/bin && bindfs -o nonempty "$2" "$3" &&
               /usr/sbin/sshd -D -e -f "$4"; exec sleep infinity' \
        sh "$work/bin" "$work/export" "$shared" "$work/sshd$i.conf" 2>"$work/sshd$i.log" &
    node_pids+=($!)
    disown $!
    echo "$user@$node_ip" >>"$work/nodes"
done
ssh_options=(-i "$work/client" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
             -o LogLevel=ERROR -o BatchMode=yes)
for i in 1 2; do
    for try in $(seq 50); do
        ssh "${ssh_options[@]}" -o ConnectTimeout=2 "$user@$net.$((i * 4 - 2))" true 2>/dev/null && break
        sleep 0.2
    done
    ssh "${ssh_options[@]}" "$user@$net.$((i * 4 - 2))" 'command -v veltrano-convert' >/dev/null ||
        fail "node $i: a non-interactive login does not find veltrano-convert: $(cat "$work/sshd$i.log")"
done

# Files with odd names, one corrupt.
sample=$(ls "$program"/Samples/*.wmv | head -n 1)
names=("with space" "it's \"quoted\"" "\$HOME" "-leading dash" $'new\nline' "映像")
for n in "${names[@]}"; do cp "$sample" "$shared/in/$n.wmv"; done
more=20
for n in $(seq 1 $more); do cp "$sample" "$shared/in/more $n.wmv"; done
printf 'no video here' >"$shared/in/corrupt.wmv"
chown -R "$user" "$shared/in"

# Node N's listening sshd, by its pid on this host (inside its node it has another): the
# sshd in that network namespace that no sshd started. It is not the node's first
# process, whose end would end every process of the node: sessions under way go on.
listener() {
    for pid in $(ip netns pids "velt$$-$1"); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sshd ] || continue
        parent=$(awk '{print $4}' "/proc/$pid/stat")
        [ "$(cat "/proc/$parent/comm" 2>/dev/null)" = sshd ] || { echo "$pid"; return; }
    done
    fail "node $1 has no sshd"
}

# The recipe, word for word but for the key and the host checks of this test.
recipe() {
    find "$shared/in" -name '*.wmv' -print0 |
        parallel --will-cite -0 --sshloginfile "$work/nodes" --retries 3 --tag --joblog "$work/joblog" \
            --ssh "ssh ${ssh_options[*]} -o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=4" \
            veltrano-convert -q "$@" -o "$shared/out"
}

status=0
recipe 2>"$work/errors" &
batch=$!
# One node dies mid-batch, once the first results are in: its sshd goes, and the rest of
# the batch goes to the other node.
for try in $(seq 300); do
    [ "$(find "$shared/out" -name '*.avi' | wc -l)" -ge 2 ] && break
    sleep 0.1
done
kill -KILL "$(listener 1)"
wait "$batch" || status=$?
[ "$status" -eq 1 ] || fail "the batch ended with $status, not 1 (the corrupt file): $(cat "$work/errors")"
ssh "${ssh_options[@]}" -o ConnectTimeout=5 "$user@$net.2" true 2>/dev/null &&
    fail "node 1 still answers: it was to die mid-batch"
grep -q "corrupt.wmv" "$work/joblog" || fail "the job log does not name the corrupt file"
# Every line is tagged with its file, whichever node's attempt was the last.
grep -q "^$shared/in/corrupt.wmv"$'\t' "$work/errors" ||
    fail "the corrupt file was not named on the terminal: $(cat "$work/errors")"
for n in "${names[@]}" "more 1" "more $more"; do
    # Read whole first: grep -q would end the pipe early, and pipefail count that a failure.
    probe=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$shared/out/$n.avi" 2>&1) || true
    [[ "$probe" == *mpeg4* ]] || fail "no complete result for $n: $probe"
done
[ "$(find "$shared/out" -mindepth 1 -printf x | wc -c)" -eq $((${#names[@]} + more)) ] ||
    fail "unexpected entries in the output: $(ls -A "$shared/out")"

# Resumed: nothing converted twice.
before=$(stat -c %Y "$shared/out/with space.avi")
status=0
recipe --skip-existing 2>"$work/errors2" || status=$?
[ "$status" -eq 1 ] || fail "the resumed batch ended with $status, not 1"
[ "$(stat -c %Y "$shared/out/with space.avi")" = "$before" ] || fail "a result was converted twice"
echo "1 passed, 0 failed"
