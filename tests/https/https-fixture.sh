#!/usr/bin/env bash
# Local HTTPS and HTTP servers for the HTTP client tests, all on 127.0.0.1, everything inside DIR.
#
# Usage: tests/https/https-fixture.sh start DIR
#        tests/https/https-fixture.sh stop DIR
#
# start makes a test CA and a second, unrelated one, server certificates signed by them, and a
# document root, then runs nginx with a configuration written into DIR (no system configuration,
# nothing written outside DIR), Apache httpd twice and lighttpd on the same document root with
# the localhost certificate, squid, and scripted_server.py beside this script. Ports are picked
# free at each start. When everything accepts connections, DIR/fixture.env holds key=value lines:
#   good_port        HTTPS, certificate for localhost and 127.0.0.1 from the test CA (below
#                    /ohne-validatoren/ the document root without ETag and Last-Modified)
#   wrong_host_port  HTTPS, certificate for otherhost.invalid only, from the test CA
#   other_ca_port    HTTPS, certificate for localhost and 127.0.0.1 from the other CA
#   plain_port       plain HTTP, same document root as good_port
#   scripted_port    plain TCP, scripted_server.py
#   stuck_port       a port that never accepts: a connection attempt waits (scripted_server.py)
#   mute_port        a port that accepts and never sends a byte (scripted_server.py)
#   scripted_tls_port  the scripted cases over TLS with the localhost certificate; /paced/ serves
#                    the document root slowly, /single/ to one connection at a time
#   limited_tls_port the document root over TLS to two connections open at once; every further
#                    one is accepted and never answered (scripted_server.py)
#   scripted_h2_port HTTP/2 alone (ALPN h2) over TLS with the localhost certificate,
#                    scripted_h2_server.py beside this script: docroot below /files/, and below
#                    /stall/, /stall-pinging/, /stall-head/, /reset/, /refused/ and /goaway/ with
#                    the stream misbehaving that its header comment describes
#   scripted_h2_log  its log of requests, "CONNECTION STREAM TARGET" a line per request
#   one_tunnel_proxy_port  a proxy that opens a tunnel for the first CONNECT of each proxy user
#                    name and never answers the further ones (scripted_server.py)
#   proxy_port       squid, an HTTP proxy that opens CONNECT tunnels to 127.0.0.1 and localhost
#                    for anyone
#   proxy_auth_port  the same squid, asking for Basic credentials (proxy_user, proxy_password;
#                    the password holds "@", ":" and "%", which a proxy URL must percent-encode)
#   proxy_access_log squid's access log (one line per tunnel, written when the tunnel ends;
#                    for bumped traffic a line per request inside it)
#   proxy_agent_log  squid's log of the user agents: a line per tunnel as in the access log,
#                    "METHOD TARGET USER-AGENT" (the user agent as sent)
#   ntlm_proxy_port  the same squid, asking for NTLM alone (ntlm_helper.py beside this script,
#                    which accepts every authenticate message that names a user and logs it as
#                    DOMAIN\user in the access log)
#   bump_proxy_port  the same squid inspecting TLS: it bumps every CONNECT and shows the client
#                    certificates made on the fly by the company CA (it trusts nginx by the test CA)
#   company_bundle   the company CA as a PEM bundle
#   store_bundle     the store CA as a PEM bundle, a root for tests of the system's trust; the
#                    scripted server serves chains below it with localhost certificates, on ports
#                    at OpenSSL's security level 0 (the leaf keys are EC P-256, the signatures
#                    SHA-256, unless the port says otherwise):
#   store_good_port        the leaf signed by the store CA
#   store_named_port       the leaf from an intermediate CA whose name constraints permit
#                          localhost and 127.0.0.0/8
#   store_constrained_port the leaf from an intermediate CA whose name constraints permit only
#                          permitted.invalid
#   store_rsa1024_port     a leaf with a 1024-bit RSA key
#   store_sha1_port        a leaf that the store CA signed with SHA-1
#   ca_bundle        the test CA as a PEM bundle
#   other_bundle     the other CA as a PEM bundle
#   broken_bundle    a file that looks like a bundle but does not load
#   docroot          document root of good_port and plain_port
#   nginx_connection_log  a line per request to good_port: the client's port (one per
#                    connection), the request's number on its connection, the request line in
#                    quotes, the status and the body's size
#   goaway_port      nginx's HTTPS of good_port on the same document root, ending each connection
#                    after 15 requests (keepalive_requests: GOAWAY on HTTP/2, the connection
#                    closed on HTTP/1.1)
#   goaway_connection_log  its log, the fields of nginx_connection_log
#   apache_port      Apache httpd (mod_ssl, event MPM, mod_http2) on docroot with the localhost
#                    certificate, mod_deflate on text and JSON answers (which, for a client that
#                    asks for gzip, makes larger answers chunked), keep-alive on; .gz files are
#                    served as the bytes they are (application/gzip, no Content-Encoding)
#   apache_connection_log  its log: client port, %k (keep-alive requests before this one), the
#                    request line in quotes, the status, the body's size
#   apache_plain_close_port  the same without mod_deflate, without HTTP/2 and with KeepAlive
#                    Off: every answer says "Connection: close"
#   apache_plain_close_connection_log  its log, the same fields
#   lighttpd_port    lighttpd (mod_openssl) on docroot with the localhost certificate, keep-alive
#                    on, the stat cache off (the tests rewrite files at once)
#   lighttpd_connection_log  its log: client port, %X (+ kept, - closed, X aborted), the request
#                    line in quotes, the status, the body's size
# The TLS servers of nginx, Apache httpd on apache_port and lighttpd pick HTTP/2 by ALPN when a
# client offers h2, and HTTP/1.1 when it offers http/1.1 alone or nothing; Apache httpd on
# apache_plain_close_port and the scripted server speak HTTP/1.1 alone, scripted_h2_server.py
# HTTP/2 alone.
# start on a DIR whose fixture is running stops that one first.
#
# squid's configuration, password file and logs lie in DIR/squid. Started as root, squid drops
# its rights to the user "proxy" of Debian's package (or "nobody"), which must be able to reach
# them; where it cannot (DIR below a folder that only root may enter), they lie in a folder of
# /tmp made for this start instead, which DIR/squid.dir names and stop removes.
#
# Apache's configuration, logs and PID file lie in DIR/apache-deflate and DIR/apache-close,
# lighttpd's in DIR/lighttpd. Started as root, Apache serves as the user "www-data" (or "nobody"),
# which must be able to read DIR/www; lighttpd stays root.
#
# stop ends nginx, the scripted servers, squid, both Apache servers and lighttpd by the PIDs
# recorded in DIR (TERM, up to 5 s, then KILL) and succeeds when they are not running.
#
# Needs nginx, squid-openssl, apache2, lighttpd and lighttpd-mod-openssl (installed with apt-get
# when missing, with apache2-utils for htpasswd), the openssl command, /usr/bin/python3 and
# python3-h2.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd -P)
python=/usr/bin/python3
nginx=/usr/sbin/nginx
squid=/usr/sbin/squid
apache=/usr/sbin/apache2
apache_modules=/usr/lib/apache2/modules
lighttpd=/usr/sbin/lighttpd
lighttpd_modules=/usr/lib/lighttpd
ncsa_auth=/usr/lib/squid/basic_ncsa_auth
certgen=/usr/lib/squid/security_file_certgen
proxy_user=fixture-user
proxy_password='p@ss:w%rd'

die() {
  echo "https-fixture: $*" >&2
  exit 1
}

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}

# True when PID is a live (not zombie) process whose command line contains PATTERN.
alive() {
  local pid=$1 pattern=$2 cmdline state
  [[ -r /proc/$pid/cmdline ]] || return 1
  state=$(awk '/^State:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
  [[ -n $state && $state != Z && $state != X ]] || return 1
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)
  [[ $cmdline == *"$pattern"* ]]
}

# PIDs of the children of PID.
children_of() {
  local parent=$1 stat line fields
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    # After "pid (command) " come state and parent PID; the command may hold spaces.
    read -r -a fields <<<"${line##*) }"
    if [[ ${fields[1]:-} == "$parent" ]]; then
      stat=${stat#/proc/}
      echo "${stat%/stat}"
    fi
  done
}

# Ends the process recorded in PIDFILE if it is still the one started here (its command line
# contains PATTERN), together with its children whose command lines contain CHILD_PATTERN.
stop_recorded() {
  local pidfile=$1 pattern=$2 child_pattern=$3 pid children child i waits
  [[ -f $pidfile ]] || return 0
  pid=$(tr -dc '0-9' <"$pidfile")
  if [[ -z $pid ]] || ! alive "$pid" "$pattern"; then
    rm -f "$pidfile"
    return 0
  fi
  children=$(children_of "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    alive "$pid" "$pattern" || break
    sleep 0.1
  done
  waits=20
  if alive "$pid" "$pattern"; then
    echo "https-fixture: $pid did not stop on TERM, killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
    waits=0
  fi
  # Children end with their parent when it stops on TERM, but not when it was killed.
  for child in $children; do
    for ((i = 0; i < waits; i++)); do
      alive "$child" "$child_pattern" || break
      sleep 0.1
    done
    if alive "$child" "$child_pattern"; then
      kill -KILL "$child" 2>/dev/null || true
    fi
  done
  # A process that has ended stays listed as a zombie until its parent (init, for these) reaps
  # it; give that a moment so that process listings right after stop are clean.
  for ((i = 0; i < 20; i++)); do
    [[ -e /proc/$pid ]] || break
    sleep 0.1
  done
  rm -f "$pidfile"
}

stop_fixture() {
  local dir=$1
  # Both at once, so that their waits overlap.
  stop_recorded "$dir/nginx.pid" "nginx: master process" "nginx: worker process" &
  stop_recorded "$dir/scripted.pid" "scripted_server.py" "scripted_server.py" &
  stop_recorded "$dir/scripted-h2.pid" "scripted_h2_server.py" "scripted_h2_server.py" &
  stop_recorded "$dir/squid.pid" "squid.conf" "/usr/lib/squid/" &
  stop_recorded "$dir/apache-deflate.pid" "apache-deflate/apache2.conf" "apache-deflate/apache2.conf" &
  stop_recorded "$dir/apache-close.pid" "apache-close/apache2.conf" "apache-close/apache2.conf" &
  stop_recorded "$dir/lighttpd.pid" "lighttpd.conf" "$dir/lighttpd/" &
  wait
  if [[ -f $dir/squid.dir ]]; then
    local squid_dir
    squid_dir=$(<"$dir/squid.dir")
    [[ $squid_dir == /tmp/https-fixture-squid.* ]] && rm -rf "$squid_dir"
    rm -f "$dir/squid.dir"
  fi
  rm -f "$dir/fixture.env" "$dir/scripted.port" "$dir/scripted-h2.port"
}

ensure_tools() {
  local sudo="" missing=()
  if [[ ! -x $nginx ]] ||
    ! dpkg-query -W -f='${Status}' nginx 2>/dev/null | grep -q 'install ok installed'; then
    missing+=(nginx)
  fi
  [[ -x $squid && -x $ncsa_auth && -x $certgen ]] || missing+=(squid-openssl)
  command -v htpasswd >/dev/null || missing+=(apache2-utils)
  [[ -x $apache && -f $apache_modules/mod_ssl.so && -f $apache_modules/mod_deflate.so &&
    -f $apache_modules/mod_http2.so ]] ||
    missing+=(apache2)
  [[ -x $lighttpd ]] || missing+=(lighttpd)
  [[ -f $lighttpd_modules/mod_openssl.so ]] || missing+=(lighttpd-mod-openssl)
  command -v openssl >/dev/null || missing+=(openssl)
  [[ -x $python ]] || missing+=(python3)
  "$python" -c 'import h2' 2>/dev/null || missing+=(python3-h2)
  ((${#missing[@]} == 0)) && return 0
  echo "https-fixture: installing ${missing[*]}" >&2
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >&2
  [[ -x $nginx ]] || die "$nginx missing after installing nginx"
  [[ -x $squid ]] || die "$certgen missing after installing squid-openssl"
  [[ -x $apache ]] || die "$apache missing after installing apache2"
  [[ -f $lighttpd_modules/mod_openssl.so ]] ||
    die "$lighttpd_modules/mod_openssl.so missing after installing lighttpd-mod-openssl"
}

# Free TCP ports on 127.0.0.1, held all at once while picking so they differ.
free_ports() {
  "$python" - "$1" <<'EOF'
import socket, sys
sockets = []
for _ in range(int(sys.argv[1])):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    sockets.append(s)
print(" ".join(str(s.getsockname()[1]) for s in sockets))
for s in sockets:
    s.close()
EOF
}

# Waits up to SECONDS until every port accepts a TCP connection on 127.0.0.1; lists those that
# do not on failure.
wait_for_ports() {
  "$python" - "$@" <<'EOF'
import socket, sys, time
seconds, ports = float(sys.argv[1]), [int(p) for p in sys.argv[2:]]
deadline = time.monotonic() + seconds
waiting = list(ports)
while waiting:
    for port in list(waiting):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            waiting.remove(port)
        except OSError:
            pass
    if waiting:
        if time.monotonic() > deadline:
            print("not accepting connections: " + " ".join(map(str, waiting)), file=sys.stderr)
            sys.exit(1)
        time.sleep(0.05)
EOF
}

make_certificates() {
  local ca=$1
  mkdir -p "$ca"
  # An OpenSSL configuration of our own, so that nothing from the system's one is used.
  cat >"$ca/openssl.cnf" <<'EOF'
[ req ]
distinguished_name = req_distinguished_name
prompt = no

[ req_distinguished_name ]
CN = unused

[ ca_extensions ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ localhost_extensions ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
subjectAltName = DNS:localhost, IP:127.0.0.1

[ named_ca_extensions ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
nameConstraints = critical, permitted;DNS:localhost, permitted;IP:127.0.0.0/255.0.0.0

[ constrained_ca_extensions ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
nameConstraints = critical, permitted;DNS:permitted.invalid

[ otherhost_extensions ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
subjectAltName = DNS:otherhost.invalid
EOF
  local -a config=(-config "$ca/openssl.cnf")
  local -a key=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
  # The CAs sign with RSA: Wine's chain engine refuses an ECDSA signature whose r or s has fewer
  # than 32 bytes (TRUST_E_CERT_SIGNATURE), which a random signature is about once in 128, so a
  # test of the Windows certificate store would fail now and then with a certificate that is
  # fine. The servers keep their EC keys for the handshake, which OpenSSL checks.
  local -a ca_key=(-newkey rsa:2048 -nodes)

  # name, common name
  make_ca() {
    openssl req -x509 "${config[@]}" "${ca_key[@]}" -sha256 -days 3650 \
      -keyout "$ca/$1.key" -out "$ca/$1.pem" -subj "/O=HTTPS test fixture/CN=$2" \
      -extensions ca_extensions 2>>"$ca/openssl.log"
  }
  # name, common name, extension section, issuing CA name[, key options[, digest]]
  make_server() {
    local -a server_key=("${key[@]}")
    [[ -n ${5:-} ]] && read -r -a server_key <<<"$5"
    openssl req -new "${config[@]}" "${server_key[@]}" -sha256 \
      -keyout "$ca/$1.key" -out "$ca/$1.csr" -subj "/CN=$2" 2>>"$ca/openssl.log"
    openssl x509 -req -in "$ca/$1.csr" "-${6:-sha256}" -days 825 \
      -CA "$ca/$4.pem" -CAkey "$ca/$4.key" -CAserial "$ca/$4.srl" -CAcreateserial \
      -extfile "$ca/openssl.cnf" -extensions "$3" -out "$ca/$1.pem" 2>>"$ca/openssl.log"
    rm -f "$ca/$1.csr"
  }
  # name, common name, extension section (an intermediate CA signed by the store CA)
  make_intermediate() {
    openssl req -new "${config[@]}" "${ca_key[@]}" -sha256 \
      -keyout "$ca/$1.key" -out "$ca/$1.csr" -subj "/O=HTTPS test fixture/CN=$2" \
      2>>"$ca/openssl.log"
    openssl x509 -req -in "$ca/$1.csr" -sha256 -days 3650 \
      -CA "$ca/store-ca.pem" -CAkey "$ca/store-ca.key" -CAserial "$ca/store-ca.srl" \
      -CAcreateserial -extfile "$ca/openssl.cnf" -extensions "$3" -out "$ca/$1.pem" \
      2>>"$ca/openssl.log"
    rm -f "$ca/$1.csr"
  }

  make_ca ca "Fixture Test CA"
  make_ca other-ca "Fixture Other CA"
  make_ca company-ca "Fixture Company CA"
  make_server localhost localhost localhost_extensions ca
  make_server otherhost otherhost.invalid otherhost_extensions ca
  make_server localhost-other-ca localhost localhost_extensions other-ca
  # The store CA's chains, each served whole (the leaf, then its intermediate).
  make_ca store-ca "Fixture Store CA"
  make_intermediate store-named-ca "Fixture Named CA" named_ca_extensions
  make_intermediate store-constrained-ca "Fixture Constrained CA" constrained_ca_extensions
  make_server store-good localhost localhost_extensions store-ca
  make_server store-named localhost localhost_extensions store-named-ca
  make_server store-constrained localhost localhost_extensions store-constrained-ca
  make_server store-rsa1024 localhost localhost_extensions store-ca "-newkey rsa:1024 -nodes"
  make_server store-sha1 localhost localhost_extensions store-ca "" sha1
  cat "$ca/store-named.pem" "$ca/store-named-ca.pem" >"$ca/store-named-chain.pem"
  cat "$ca/store-constrained.pem" "$ca/store-constrained-ca.pem" >"$ca/store-constrained-chain.pem"
  cp "$ca/ca.pem" "$ca/cacert.pem"
  printf -- '-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n' \
    >"$ca/broken.pem"
  chmod 600 "$ca"/*.key

  openssl verify -CAfile "$ca/ca.pem" "$ca/localhost.pem" "$ca/otherhost.pem" >/dev/null ||
    die "certificates from the test CA do not verify"
  openssl verify -CAfile "$ca/other-ca.pem" "$ca/localhost-other-ca.pem" >/dev/null ||
    die "certificate from the other CA does not verify"
  openssl verify -CAfile "$ca/store-ca.pem" -untrusted "$ca/store-named-ca.pem" \
    "$ca/store-good.pem" "$ca/store-named.pem" >/dev/null ||
    die "certificates from the store CA do not verify"
}

make_docroot() {
  local www=$1
  mkdir -p "$www/software/allplan"
  printf 'Hallo TELMORAX\n' >"$www/hello.txt"
  : >"$www/empty.txt"
}

# dir, good, wrong_host, other_ca, plain, goaway
write_nginx_conf() {
  local dir=$1 user_line=""
  [[ $(id -u) -eq 0 ]] && user_line="user root;"
  cat >"$dir/nginx.conf" <<EOF
# Written by https-fixture.sh; complete on its own, no include of any system file.
$user_line
worker_processes 1;
daemon on;
master_process on;
pid $dir/nginx.pid;
lock_file $dir/nginx.lock;
error_log $dir/error.log notice;

events {
    worker_connections 256;
}

http {
    access_log $dir/access.log;
    # A line per request with the client's port and the request's number on its connection, as
    # the Apache and lighttpd servers log them too.
    log_format connections '\$remote_port \$connection_requests "\$request" \$status \$body_bytes_sent';
    client_body_temp_path $dir/tmp/client_body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;

    types {
        text/plain txt;
        text/html html;
    }
    default_type application/octet-stream;
    server_tokens off;
    sendfile on;

    ssl_protocols TLSv1.2 TLSv1.3;

    # The TLS servers speak HTTP/2 to a client that offers h2 by ALPN, HTTP/1.1 to any other.
    server {
        listen 127.0.0.1:$2 ssl http2;
        server_name localhost;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_certificate $dir/ca/localhost.pem;
        ssl_certificate_key $dir/ca/localhost.key;
        root $dir/www;
        access_log $dir/access.log;
        access_log $dir/nginx-connections.log connections;
        # Redirects that would leave HTTPS, which the client must refuse.
        location = /redirect/to-plain { return 302 http://127.0.0.1:$5/index.txt; }
        location = /redirect/to-gopher { return 302 gopher://127.0.0.1:$5/index.txt; }
        # The document root as a server that sends no validators (no ETag, no Last-Modified) and
        # never answers 304: a client keeps no copy of what it fetches there.
        location /ohne-validatoren/ {
            alias $dir/www/;
            etag off;
            if_modified_since off;
            add_header Last-Modified "";
        }
    }

    server {
        listen 127.0.0.1:$3 ssl http2;
        server_name otherhost.invalid;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_certificate $dir/ca/otherhost.pem;
        ssl_certificate_key $dir/ca/otherhost.key;
        root $dir/www;
    }

    server {
        listen 127.0.0.1:$4 ssl http2;
        server_name localhost;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_certificate $dir/ca/localhost-other-ca.pem;
        ssl_certificate_key $dir/ca/localhost-other-ca.key;
        root $dir/www;
    }

    server {
        listen 127.0.0.1:$5;
        server_name localhost;
        root $dir/www;
    }

    # A server that ends each connection after 15 requests: with GOAWAY on HTTP/2.
    server {
        listen 127.0.0.1:$6 ssl http2;
        server_name localhost;
        ssl_certificate $dir/ca/localhost.pem;
        ssl_certificate_key $dir/ca/localhost.key;
        root $dir/www;
        keepalive_requests 15;
        access_log $dir/nginx-goaway-connections.log connections;
    }
}
EOF
}

start_nginx() {
  local dir=$1 attempt ports
  mkdir -p "$dir/tmp"
  for ((attempt = 1; attempt <= 5; attempt++)); do
    read -r -a ports <<<"$(free_ports 5)"
    write_nginx_conf "$dir" "${ports[@]}"
    : >"$dir/error.log"
    if "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" \
      </dev/null >>"$dir/nginx.out" 2>&1; then
      good_port=${ports[0]} wrong_host_port=${ports[1]}
      other_ca_port=${ports[2]} plain_port=${ports[3]} goaway_port=${ports[4]}
      return 0
    fi
    # Another program took one of the ports between picking and binding: pick again.
    grep -q 'Address already in use' "$dir/error.log" "$dir/nginx.out" 2>/dev/null || break
  done
  echo "https-fixture: nginx did not start; its error log:" >&2
  cat "$dir/error.log" "$dir/nginx.out" >&2 || true
  exit 1
}

start_scripted() {
  local dir=$1 i pid
  rm -f "$dir/scripted.port"
  "$python" "$here/scripted_server.py" "$dir/scripted.port" "$dir/ca/localhost.pem" \
    "$dir/ca/localhost.key" "$dir/www" \
    "$dir/ca/store-good.pem" "$dir/ca/store-good.key" \
    "$dir/ca/store-named-chain.pem" "$dir/ca/store-named.key" \
    "$dir/ca/store-constrained-chain.pem" "$dir/ca/store-constrained.key" \
    "$dir/ca/store-rsa1024.pem" "$dir/ca/store-rsa1024.key" \
    "$dir/ca/store-sha1.pem" "$dir/ca/store-sha1.key" \
    </dev/null >"$dir/scripted.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/scripted.pid"
  for ((i = 0; i < 100; i++)); do
    [[ -s $dir/scripted.port ]] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      cat "$dir/scripted.log" >&2 || true
      die "scripted_server.py exited at start"
    fi
    sleep 0.1
  done
  [[ -s $dir/scripted.port ]] || {
    cat "$dir/scripted.log" >&2 || true
    die "scripted_server.py wrote no port within 10 s"
  }
  read -r scripted_port stuck_port scripted_tls_port mute_port limited_tls_port \
    one_tunnel_proxy_port store_good_port store_named_port store_constrained_port \
    store_rsa1024_port store_sha1_port <"$dir/scripted.port"
}

start_scripted_h2() {
  local dir=$1 i pid
  rm -f "$dir/scripted-h2.port" "$dir/scripted-h2-requests.log"
  "$python" "$here/scripted_h2_server.py" "$dir/scripted-h2.port" "$dir/ca/localhost.pem" \
    "$dir/ca/localhost.key" "$dir/www" "$dir/scripted-h2-requests.log" \
    </dev/null >"$dir/scripted-h2.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/scripted-h2.pid"
  for ((i = 0; i < 100; i++)); do
    [[ -s $dir/scripted-h2.port ]] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      cat "$dir/scripted-h2.log" >&2 || true
      die "scripted_h2_server.py exited at start"
    fi
    sleep 0.1
  done
  [[ -s $dir/scripted-h2.port ]] || {
    cat "$dir/scripted-h2.log" >&2 || true
    die "scripted_h2_server.py wrote no port within 10 s"
  }
  read -r scripted_h2_port <"$dir/scripted-h2.port"
}

# The user that squid runs as when started as root (it refuses to run as root itself).
squid_user() {
  if id -u proxy >/dev/null 2>&1; then
    echo proxy
  else
    echo nobody
  fi
}

# The folder of squid's files: DIR/squid when squid's user can reach it, else a new one in /tmp.
squid_folder() {
  local dir=$1 user
  mkdir -p "$dir/squid"
  if [[ $(id -u) -ne 0 ]]; then
    echo "$dir/squid"
    return
  fi
  user=$(squid_user)
  if setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
    test -x "$dir/squid" 2>/dev/null; then
    echo "$dir/squid"
    return
  fi
  mktemp -d /tmp/https-fixture-squid.XXXXXX | tee "$dir/squid.dir"
}

# folder, open port, port that asks for credentials, port that bumps TLS, port that asks for NTLM
write_squid_conf() {
  local folder=$1 user_line=""
  if [[ $(id -u) -eq 0 ]]; then
    user_line="cache_effective_user $(squid_user)"
  fi
  cat >"$folder/squid.conf" <<EOF
# Written by https-fixture.sh; complete on its own, nothing of /etc/squid is read.
http_port 127.0.0.1:$2 name=open
http_port 127.0.0.1:$3 name=auth
http_port 127.0.0.1:$5 name=ntlm
http_port 127.0.0.1:$4 name=bump ssl-bump generate-host-certificates=on \
dynamic_cert_mem_cache_size=4MB tls-cert=$folder/company-ca.pem tls-key=$folder/company-ca.key
sslcrtd_program $certgen -s $folder/certs -M 4MB
sslcrtd_children 2 startup=1 idle=1
tls_outgoing_options cafile=$folder/ca.pem
acl step1 at_step SslBump1
ssl_bump peek step1
ssl_bump bump all
$user_line
pid_filename none
access_log stdio:$folder/access.log
# The user agent of each request (the CONNECT of a tunnel), in a log of its own.
logformat agents %rm %ru %"{User-Agent}>h
access_log stdio:$folder/agents.log agents
cache_log $folder/cache.log
cache_store_log none
logfile_rotate 0
coredump_dir $folder
netdb_filename none
pinger_enable off
cache deny all
cache_mem 8 MB
shutdown_lifetime 0 seconds
auth_param basic program $ncsa_auth $folder/htpasswd
auth_param basic children 2 startup=1 idle=1
auth_param basic realm https-fixture
auth_param ntlm program $python $folder/ntlm_helper.py
auth_param ntlm children 2 startup=1 idle=1
acl open_port myportname open
acl auth_port myportname auth
acl bump_port myportname bump
acl ntlm_port myportname ntlm
auth_schemes ntlm ntlm_port
auth_schemes basic all
acl authenticated proxy_auth REQUIRED
acl loopback dst 127.0.0.0/8 ::1
http_access allow open_port loopback
http_access allow auth_port loopback authenticated
http_access allow bump_port loopback
http_access allow ntlm_port loopback authenticated
http_access deny all
EOF
}

start_squid() {
  local dir=$1 folder attempt ports pid i
  folder=$(squid_folder "$dir")
  htpasswd -bc "$folder/htpasswd" "$proxy_user" "$proxy_password" 2>>"$folder/htpasswd.log"
  # The bumping port re-signs with the company CA and trusts nginx by the test CA.
  cp "$dir/ca/company-ca.pem" "$dir/ca/company-ca.key" "$dir/ca/ca.pem" "$folder/"
  cp "$here/ntlm_helper.py" "$folder/"
  rm -rf "$folder/certs"
  "$certgen" -c -s "$folder/certs" -M 4MB >>"$folder/certgen.log" 2>&1
  for ((attempt = 1; attempt <= 5; attempt++)); do
    read -r -a ports <<<"$(free_ports 4)"
    write_squid_conf "$folder" "${ports[@]}"
    : >"$folder/cache.log"
    : >"$folder/access.log"
    : >"$folder/agents.log"
    [[ $(id -u) -ne 0 ]] || chown -R "$(squid_user):" "$folder"
    "$squid" -f "$folder/squid.conf" -N -d 1 </dev/null >"$folder/squid.out" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/squid.pid"
    for ((i = 0; i < 100; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      if grep -q "Accepting HTTP Socket connections.*:${ports[1]} " "$folder/cache.log" \
        2>/dev/null && grep -q "Accepting SSL bumped HTTP Socket connections.*:${ports[2]} " \
        "$folder/cache.log" 2>/dev/null; then
        proxy_port=${ports[0]} proxy_auth_port=${ports[1]} bump_proxy_port=${ports[2]}
        ntlm_proxy_port=${ports[3]}
        proxy_access_log=$folder/access.log
        proxy_agent_log=$folder/agents.log
        return 0
      fi
      sleep 0.1
    done
    stop_recorded "$dir/squid.pid" "squid.conf" "/usr/lib/squid/"
    # Another program took one of the ports between picking and binding: pick again.
    grep -q 'Address already in use' "$folder/cache.log" "$folder/squid.out" 2>/dev/null ||
      break
  done
  echo "https-fixture: squid did not start; its log:" >&2
  cat "$folder/cache.log" "$folder/squid.out" >&2 || true
  exit 1
}

# The user that Apache's children run as when started as root (it refuses to serve as root).
apache_user() {
  if id -u www-data >/dev/null 2>&1; then
    echo www-data
  else
    echo nobody
  fi
}

# folder, port, kind (deflate: mod_deflate on text and JSON answers, keep-alive on, HTTP/2 by
# ALPN; close: no mod_deflate, KeepAlive Off, HTTP/1.1 alone)
write_apache_conf() {
  local dir=$1 folder=$2 port=$3 kind=$4 user_lines="" keep_alive=On deflate="" protocols=http/1.1
  local http2=""
  if [[ $(id -u) -eq 0 ]]; then
    user_lines="User $(apache_user)
Group $(id -gn "$(apache_user)")"
  fi
  if [[ $kind == deflate ]]; then
    deflate="LoadModule filter_module $apache_modules/mod_filter.so
LoadModule deflate_module $apache_modules/mod_deflate.so
AddOutputFilterByType DEFLATE text/plain text/html application/json"
    http2="LoadModule http2_module $apache_modules/mod_http2.so"
    protocols="h2 http/1.1"
  else
    keep_alive=Off
  fi
  # The types of this server alone (no /etc/mime.types).
  cat >"$folder/mime.types" <<EOF
text/plain txt
text/html html
application/json json
image/png png
EOF
  cat >"$folder/apache2.conf" <<EOF
# Written by https-fixture.sh; complete on its own, nothing of /etc/apache2 is read.
ServerRoot $folder
ServerName localhost
Listen 127.0.0.1:$port https
PidFile $folder/apache2.pid
DefaultRuntimeDir $folder
Mutex file:$folder default
ErrorLog $folder/error.log
LogLevel warn
LoadModule mpm_event_module $apache_modules/mod_mpm_event.so
LoadModule authz_core_module $apache_modules/mod_authz_core.so
LoadModule mime_module $apache_modules/mod_mime.so
LoadModule socache_shmcb_module $apache_modules/mod_socache_shmcb.so
LoadModule ssl_module $apache_modules/mod_ssl.so
$http2
# The protocols that ALPN may pick: h2 (mod_http2) where a client offers it, else HTTP/1.1.
Protocols $protocols
$user_lines
StartServers 1
ServerLimit 2
ThreadsPerChild 8
ThreadLimit 8
MinSpareThreads 1
MaxSpareThreads 16
MaxRequestWorkers 16
KeepAlive $keep_alive
MaxKeepAliveRequests 100
KeepAliveTimeout 5
ServerTokens Prod
TypesConfig $folder/mime.types
# The releases' files are gzip files already: served as the bytes they are, never announced as
# a Content-Encoding.
AddType application/gzip .gz
RemoveEncoding .gz
$deflate
# A line per request with the client's port and the number of requests before it on its
# connection (0 for a new one).
LogFormat "%{remote}p %k \"%r\" %>s %b" connections
CustomLog $folder/access.log connections
SSLEngine on
SSLProtocol -all +TLSv1.2 +TLSv1.3
SSLCertificateFile $dir/ca/localhost.pem
SSLCertificateKeyFile $dir/ca/localhost.key
SSLSessionCache shmcb:$folder/ssl_scache(512000)
DocumentRoot $dir/www
<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory $dir/www>
    Require all granted
</Directory>
EOF
}

# dir, kind: starts Apache httpd in DIR/apache-KIND; sets apache_started_port.
start_apache() {
  local dir=$1 kind=$2 folder=$1/apache-$2 attempt port i pid
  mkdir -p "$folder"
  if [[ $(id -u) -eq 0 ]] && ! setpriv --reuid="$(apache_user)" \
    --regid="$(id -g "$(apache_user)")" --clear-groups test -r "$dir/www/hello.txt"; then
    die "Apache's user $(apache_user) cannot read the document root $dir/www"
  fi
  for ((attempt = 1; attempt <= 5; attempt++)); do
    read -r port <<<"$(free_ports 1)"
    write_apache_conf "$dir" "$folder" "$port" "$kind"
    : >"$folder/error.log"
    : >"$folder/access.log"
    rm -f "$folder/apache2.pid"
    if "$apache" -f "$folder/apache2.conf" -k start </dev/null >"$folder/apache2.out" 2>&1; then
      for ((i = 0; i < 100; i++)); do
        [[ -s $folder/apache2.pid ]] && break
        sleep 0.1
      done
      if [[ -s $folder/apache2.pid ]]; then
        cp "$folder/apache2.pid" "$dir/apache-$kind.pid"
        apache_started_port=$port
        return 0
      fi
    fi
    grep -q 'Address already in use' "$folder/error.log" "$folder/apache2.out" 2>/dev/null ||
      break
  done
  echo "https-fixture: Apache httpd ($kind) did not start; its error log:" >&2
  cat "$folder/error.log" "$folder/apache2.out" >&2 || true
  exit 1
}

# folder, port
write_lighttpd_conf() {
  local dir=$1 folder=$2 port=$3
  cat >"$folder/lighttpd.conf" <<EOF
# Written by https-fixture.sh; complete on its own, nothing of /etc/lighttpd is read.
server.modules = ("mod_openssl", "mod_accesslog")
server.document-root = "$dir/www"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$folder/lighttpd.pid"
server.errorlog = "$folder/error.log"
server.upload-dirs = ("$folder/upload")
server.tag = "lighttpd"
server.max-keep-alive-requests = 100
server.max-keep-alive-idle = 5
# The tests rewrite files of the document root within a second of serving them; lighttpd's stat
# cache would announce the old size and then cut the answer short.
server.stat-cache-engine = "disable"
ssl.engine = "enable"
# HTTP/2 to a client that offers h2 by ALPN, HTTP/1.1 to any other.
server.feature-flags = ("server.h2proto" => "enable")
ssl.pemfile = "$dir/ca/localhost.pem"
ssl.privkey = "$dir/ca/localhost.key"
mimetype.assign = (".gz" => "application/gzip", ".txt" => "text/plain", ".png" => "image/png",
                   ".json" => "application/json", ".html" => "text/html")
# A line per request with the client's port.
# A piped log: lighttpd buffers a log file for seconds, but writes each line to a pipe at once.
accesslog.filename = "|/bin/cat >>$folder/access.log"
accesslog.format = "%{remote}p %X \"%r\" %>s %b"
EOF
}

start_lighttpd() {
  local dir=$1 folder=$1/lighttpd attempt port i pid
  mkdir -p "$folder/upload"
  for ((attempt = 1; attempt <= 5; attempt++)); do
    read -r port <<<"$(free_ports 1)"
    write_lighttpd_conf "$dir" "$folder" "$port"
    : >"$folder/error.log"
    : >"$folder/access.log"
    "$lighttpd" -D -f "$folder/lighttpd.conf" </dev/null >"$folder/lighttpd.out" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/lighttpd.pid"
    for ((i = 0; i < 100; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      if wait_for_ports 0 "$port" 2>/dev/null; then
        lighttpd_port=$port
        return 0
      fi
      sleep 0.1
    done
    stop_recorded "$dir/lighttpd.pid" "lighttpd.conf" "$dir/lighttpd/"
    grep -q 'Address already in use' "$folder/error.log" "$folder/lighttpd.out" 2>/dev/null ||
      break
  done
  echo "https-fixture: lighttpd did not start; its error log:" >&2
  cat "$folder/error.log" "$folder/lighttpd.out" >&2 || true
  exit 1
}

stop_on_failure() {
  local status=$?
  ((status == 0)) || stop_fixture "$1"
  exit "$status"
}

start_fixture() {
  local dir=$1 i
  ensure_tools
  stop_fixture "$dir"
  rm -rf "$dir/ca" "$dir/www" "$dir/tmp"
  rm -f "$dir/nginx.conf" "$dir/nginx.lock" "$dir/nginx.out" "$dir/error.log" \
    "$dir/access.log" "$dir/scripted.log"
  rm -rf "$dir/squid" "$dir/apache-deflate" "$dir/apache-close" "$dir/lighttpd"
  rm -f "$dir/nginx-connections.log" "$dir/nginx-goaway-connections.log"

  # Whatever fails from here on leaves nothing running.
  trap 'stop_on_failure "$dir"' EXIT

  make_certificates "$dir/ca"
  make_docroot "$dir/www"
  start_nginx "$dir"
  start_scripted "$dir"
  start_scripted_h2 "$dir"
  start_squid "$dir"
  start_apache "$dir" deflate
  apache_port=$apache_started_port
  start_apache "$dir" close
  apache_plain_close_port=$apache_started_port
  start_lighttpd "$dir"

  for ((i = 0; i < 100; i++)); do
    [[ -s $dir/nginx.pid ]] && break
    sleep 0.1
  done
  [[ -s $dir/nginx.pid ]] || {
    cat "$dir/error.log" >&2 || true
    die "nginx wrote no PID file within 10 s"
  }
  if ! wait_for_ports 10 "$good_port" "$wrong_host_port" "$other_ca_port" "$plain_port" \
    "$scripted_port" "$scripted_tls_port" "$limited_tls_port" "$one_tunnel_proxy_port" "$proxy_port" \
    "$proxy_auth_port" "$bump_proxy_port" "$ntlm_proxy_port" \
    "$apache_port" "$apache_plain_close_port" "$lighttpd_port" "$store_good_port" \
    "$store_named_port" "$store_constrained_port" "$store_rsa1024_port" "$store_sha1_port" \
    "$scripted_h2_port" "$goaway_port"; then
    echo "https-fixture: nginx error log:" >&2
    cat "$dir/error.log" >&2 || true
    echo "https-fixture: scripted server log:" >&2
    cat "$dir/scripted.log" >&2 || true
    die "servers did not come up within 10 s"
  fi

  cat >"$dir/fixture.env.tmp" <<EOF
good_port=$good_port
wrong_host_port=$wrong_host_port
other_ca_port=$other_ca_port
plain_port=$plain_port
scripted_port=$scripted_port
stuck_port=$stuck_port
mute_port=$mute_port
scripted_tls_port=$scripted_tls_port
limited_tls_port=$limited_tls_port
one_tunnel_proxy_port=$one_tunnel_proxy_port
ca_bundle=$dir/ca/cacert.pem
other_bundle=$dir/ca/other-ca.pem
broken_bundle=$dir/ca/broken.pem
docroot=$dir/www
proxy_port=$proxy_port
proxy_auth_port=$proxy_auth_port
proxy_user=$proxy_user
proxy_password=$proxy_password
proxy_access_log=$proxy_access_log
proxy_agent_log=$proxy_agent_log
bump_proxy_port=$bump_proxy_port
ntlm_proxy_port=$ntlm_proxy_port
company_bundle=$dir/ca/company-ca.pem
store_bundle=$dir/ca/store-ca.pem
store_good_port=$store_good_port
store_named_port=$store_named_port
store_constrained_port=$store_constrained_port
store_rsa1024_port=$store_rsa1024_port
store_sha1_port=$store_sha1_port
nginx_connection_log=$dir/nginx-connections.log
apache_port=$apache_port
apache_connection_log=$dir/apache-deflate/access.log
apache_plain_close_port=$apache_plain_close_port
apache_plain_close_connection_log=$dir/apache-close/access.log
lighttpd_port=$lighttpd_port
lighttpd_connection_log=$dir/lighttpd/access.log
scripted_h2_port=$scripted_h2_port
scripted_h2_log=$dir/scripted-h2-requests.log
goaway_port=$goaway_port
goaway_connection_log=$dir/nginx-goaway-connections.log
EOF
  mv "$dir/fixture.env.tmp" "$dir/fixture.env"
  trap - EXIT
  echo "https fixture running; settings in $dir/fixture.env"
}

(($# == 2)) || usage
command=$1
case $command in
start)
  mkdir -p "$2"
  dir=$(cd "$2" && pwd -P)
  # The path goes unquoted into nginx.conf and the env file.
  [[ $dir =~ ^[A-Za-z0-9._/+@%,:=-]+$ ]] ||
    die "DIR must not hold spaces or special characters: $dir"
  start_fixture "$dir"
  ;;
stop)
  [[ -d $2 ]] || exit 0
  dir=$(cd "$2" && pwd -P)
  stop_fixture "$dir"
  ;;
*) usage ;;
esac
