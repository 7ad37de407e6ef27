#!/usr/bin/env bash
# The system part of the FTP, FTPS and SFTP test servers, which only root can make: a
# system user that the tests' own vsftpd and sshd let in by password, and the folder sshd
# insists on. The tests start and stop the servers themselves, with their own
# configuration files, keys and certificates in temporary folders.
#
# Idempotent: run it as often as you like. The user has no login shell and a random
# password that only root can read (in $CREDENTIALS), so it opens nothing on the machine.
set -euo pipefail

USER_NAME=tavelinftp
STATE_DIR=/var/lib/tavelin-test
CREDENTIALS=$STATE_DIR/ftp-user
PAM_SERVICE=/etc/pam.d/tavelin-ftp-test

if [ "$(id -u)" -ne 0 ]; then
    echo "setup-file-servers.sh: must run as root" >&2
    exit 1
fi

install -d -m 0755 "$STATE_DIR"
if ! id "$USER_NAME" >/dev/null 2>&1; then
    useradd --system --home-dir "$STATE_DIR/home" --create-home --shell /usr/sbin/nologin "$USER_NAME"
fi
if [ ! -s "$CREDENTIALS" ]; then
    password=$(openssl rand -hex 16)
    echo "$USER_NAME:$password" | chpasswd
    umask 077
    printf '%s\n%s\n' "$USER_NAME" "$password" > "$CREDENTIALS"
fi
chmod 0600 "$CREDENTIALS"

# vsftpd asks PAM; this service checks the password alone (the stock "vsftpd" one also
# wants a login shell, which the test user has not).
if [ ! -f "$PAM_SERVICE" ]; then
    cat > "$PAM_SERVICE" <<'EOF'
# Tavelin's FTP test server (scripts/setup-file-servers.sh): password check only.
auth    required    pam_unix.so
account required    pam_unix.so
session required    pam_permit.so
EOF
fi

# sshd refuses to start without its privilege separation folder (normally made by the
# system service, which the tests do not use).
install -d -m 0755 /run/sshd
