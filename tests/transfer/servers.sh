#!/usr/bin/env bash
# The transfer tests' peers on loopback ports chosen at start (ctest's fixture, see
# tests/transfer/CMakeLists.txt):
#   servers.sh start DIR         -> nginx, the scriptable server and the proxy (test_proxy.py);
#                                   DIR/env holds the ports
#   servers.sh stop DIR
#   servers.sh run DIR cmd...    -> cmd with the ports, trusting the peers' authority
set -euo pipefail
cmd=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
shift 2
here=$(cd "$(dirname "$0")" && pwd)

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

case $cmd in
start)
  bash "$0" stop "$dir"
  find "$dir" -mindepth 1 -delete
  chmod 755 "$dir"
  mkdir -p "$dir/www" "$dir/tmp"
  # Files of the tests: bytes i % 251, as the tests compute them.
  python3 - "$dir/www" <<'PY'
import sys, os
www = sys.argv[1]
def pattern(n):
    block = bytes(i % 251 for i in range(251 * 4096))
    out = bytearray()
    while len(out) < n:
        out += block
    return bytes(out[:n])
for name, size in (("file.bin", 3 * 1024 * 1024 + 17), ("a~@~b~^~c.bin", 5000)):
    with open(os.path.join(www, name), "wb") as f:
        f.write(pattern(size))
PY
  nginx_port=$(free_port)
  tls_port=$(free_port)
  # A certificate no system trusts: the clients must refuse the peer.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$dir/tls.key" -out "$dir/tls.crt" > /dev/null 2>&1
  # A certificate authority the test runs add to the trusted roots (transfer.sh), and a
  # certificate for 127.0.0.1 (and 127.0.0.2, the same peer as another server) that it
  # signed: the peer that the clients do trust. The addresses are also DNS names, which is
  # where wine looks for them.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quorvane Test Root" \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" > /dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$dir/trusted.key" \
    -out "$dir/trusted.csr" > /dev/null 2>&1
  printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,IP:127.0.0.2,DNS:127.0.0.2\nbasicConstraints=CA:FALSE\n' > "$dir/trusted.ext"
  openssl x509 -req -in "$dir/trusted.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/trusted.ext" -out "$dir/trusted.crt" > /dev/null 2>&1
  # The same key as a client certificate's in the forms curl reads: PKCS#1, PKCS#8 encrypted
  # both ways OpenSSL writes it, and after the certificate in one file.
  openssl pkey -in "$dir/trusted.key" -traditional -out "$dir/client-pkcs1.key" > /dev/null 2>&1
  openssl pkcs8 -topk8 -in "$dir/trusted.key" -v2 aes-256-cbc -v2prf hmacWithSHA256 \
    -passout pass:Client-Key-Pass -out "$dir/client-aes256.key" > /dev/null 2>&1
  openssl pkcs8 -topk8 -in "$dir/trusted.key" -v2 aes-128-cbc -v2prf hmacWithSHA1 \
    -passout pass:Client-Key-Pass -out "$dir/client-aes128.key" > /dev/null 2>&1
  cat "$dir/trusted.crt" "$dir/trusted.key" > "$dir/client-both.pem"
  # A client certificate with an EC key, from the same authority.
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=ec-client \
    -keyout "$dir/client-ec.key" -out "$dir/client-ec.csr" > /dev/null 2>&1
  openssl x509 -req -in "$dir/client-ec.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -out "$dir/client-ec.crt" > /dev/null 2>&1
  # What a proxy that inspects TLS shows for the names the cases ask it for: one certificate
  # from the authority the runs trust, one from a company root that nobody here trusts.
  names='subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:files.example.invalid,DNS:packages.quorvane.test'
  printf '%s\nbasicConstraints=CA:FALSE\n' "$names" > "$dir/inspect.ext"
  openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$dir/inspect.key" \
    -out "$dir/inspect.csr" > /dev/null 2>&1
  openssl x509 -req -in "$dir/inspect.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/inspect.ext" -out "$dir/inspect.crt" > /dev/null 2>&1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/O=Quorvane Test/CN=Quorvane Untrusted Inspection Root" \
    -keyout "$dir/untrusted-ca.key" -out "$dir/untrusted-ca.crt" > /dev/null 2>&1
  openssl x509 -req -in "$dir/inspect.csr" -CA "$dir/untrusted-ca.crt" -CAkey "$dir/untrusted-ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/inspect.ext" -out "$dir/untrusted.crt" > /dev/null 2>&1
  cat > "$dir/nginx.conf" <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log;
events { worker_connections 64; }
http {
  log_format qv '\$request_method \$request_uri \$status \$body_bytes_sent "\$http_range"';
  access_log $dir/access.log qv;
  client_body_temp_path $dir/tmp;
  sendfile on;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $dir/www;
    location = /_log { alias $dir/access.log; default_type text/plain; access_log off; }
  }
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $dir/tls.crt;
    ssl_certificate_key $dir/tls.key;
    root $dir/www;
  }
}
CONF
  touch "$dir/access.log"
  chmod 644 "$dir/access.log"
  # Nothing of theirs may hold ctest's output pipes open after the fixture has ended.
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/nginx-error.log" < /dev/null > /dev/null 2>&1
  python3 "$here/test_server.py" --port-file "$dir/ports" --tls-cert "$dir/trusted.crt" \
    --tls-key "$dir/trusted.key" --client-ca "$dir/ca.crt" < /dev/null > "$dir/server.log" 2>&1 &
  echo $! > "$dir/server.pid"
  python3 "$here/test_proxy.py" --port-file "$dir/proxy-ports" --inspect-cert "$dir/inspect.crt" \
    --inspect-key "$dir/inspect.key" --untrusted-cert "$dir/untrusted.crt" \
    --untrusted-key "$dir/inspect.key" < /dev/null > "$dir/proxy.log" 2>&1 &
  echo $! > "$dir/proxy.pid"
  for _ in $(seq 100); do [ -s "$dir/ports" ] && [ -s "$dir/proxy-ports" ] && break; sleep 0.1; done
  [ -s "$dir/ports" ] || { cat "$dir/server.log"; echo "servers.sh: the test server did not start"; exit 1; }
  [ -s "$dir/proxy-ports" ] || { cat "$dir/proxy.log"; echo "servers.sh: the test proxy did not start"; exit 1; }
  read -r http_port hang_port trusted_port client_auth_port < "$dir/ports"
  cat > "$dir/env" <<ENV
export QV_TEST_HTTP_PORT=$http_port
export QV_TEST_HANG_PORT=$hang_port
export QV_TEST_NGINX_PORT=$nginx_port
export QV_TEST_TLS_PORT=$tls_port
export QV_TEST_TRUSTED_TLS_PORT=$trusted_port
export QV_TEST_CA_FILE=$dir/ca.crt
export QV_TEST_CLIENT_CERT=$dir/trusted.crt
export QV_TEST_CLIENT_KEY=$dir/trusted.key
export QV_TEST_CLIENT_AUTH_TLS_PORT=$client_auth_port
export QV_TEST_CLIENT_FILES=$dir
export QV_TEST_CLIENT_KEY_PASSWORD=Client-Key-Pass
ENV
  # QV_TEST_PROXY_BASIC_PORT and so on, one for each of the proxy's modes.
  while read -r mode port; do
    echo "export QV_TEST_PROXY_${mode^^}_PORT=$port" >> "$dir/env"
  done < "$dir/proxy-ports"
  # The trusted peer's authority joins the system's roots for the test runs only (see run).
  cat /etc/ssl/certs/ca-certificates.crt "$dir/ca.crt" > "$dir/ca-bundle.crt"
  ;;
stop)
  if [ -f "$dir/nginx.pid" ]; then kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true; fi
  if [ -f "$dir/server.pid" ]; then kill "$(cat "$dir/server.pid")" 2>/dev/null || true; fi
  if [ -f "$dir/proxy.pid" ]; then kill "$(cat "$dir/proxy.pid")" 2>/dev/null || true; fi
  rm -f "$dir/nginx.pid" "$dir/server.pid" "$dir/proxy.pid"
  ;;
run)
  # Listing the cases (ctest does it before any fixture) needs no peers.
  for arg in "$@"; do [ "$arg" = --gtest_list_tests ] && exec "$@"; done
  [ -s "$dir/env" ] || { echo "servers.sh: no peers in $dir (the fixture did not run)"; exit 1; }
  # shellcheck disable=SC1091
  . "$dir/env"
  export QV_TEST_REQUIRE_SERVERS=1
  # In a private mount namespace the programs (wine's crypt32 too) read the bundle that has
  # the authority added.
  exec unshare -m --propagation private \
    sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' "$dir/ca-bundle.crt" "$@"
  ;;
*)
  echo "usage: servers.sh start|stop|run DIR [cmd...]" >&2
  exit 2
  ;;
esac
