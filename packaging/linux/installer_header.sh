# The start of the self-extracting installer, read by makeself (--header) to
# write "$archname". makeself's own start unpacks into $TMPDIR/selfgz<pid>, a
# name anyone can take first (the stub's shell has no $RANDOM), and offers
# --noexec/--target to whoever can read the file. This one only checks the
# payload, unpacks it into a fresh folder that only this user can enter, runs
# the install script there with the installer's arguments and removes the
# folder. Only the unpacking is private: the install script, and the program
# it starts after an update, run with the umask of whoever started the
# installer. Its line count must not depend on the values filled in.
cat << EOF > "$archname"
#!/bin/sh
# $LABEL: self-extracting installer
caller_umask=\`umask\`
umask 077
skip=$SKIP
crc=$CRCsum
fail() { echo "\$0: \$*" >&2; exit 1; }
offset=\`head -n "\$skip" "\$0" | wc -c | tr -d ' '\` || fail "cannot read the installer"
payload() { tail -c "+\`expr "\$offset" + 1\`" "\$0"; }
sum=\`payload | cksum | cut -d ' ' -f 1\`
[ "\$sum" = "\$crc" ] || fail "the installer is damaged (checksum \$sum, expected \$crc)"
dir=\`mktemp -d "\${TMPDIR:-/tmp}/corvanthe-studio-install.XXXXXXXXXX"\` || fail "cannot create a folder to unpack into"
trap 'cd / && rm -rf "\$dir"' EXIT
trap 'exit 1' HUP INT TERM
payload | $GUNZIP_CMD | (cd "\$dir" && tar -xf - --no-same-owner) || fail "cannot unpack the installer"
cd "\$dir" || exit 1
umask "\$caller_umask"
"$SCRIPT" "\$@"
status=\$?
exit \$status
EOF
