# Sourced: a private nginx on a loopback port, with its files, logs and temp folders in one
# folder of the caller's. The access log notes status, bytes sent, the Range asked for and the
# request time, so callers can check resumes and speeds.
#   nginx_start DIR ROOT [RATE]   sets NGINX_PORT and NGINX_PID; RATE as limit_rate takes it
#   nginx_stop
# NGINX_FIXED_PORT, when set, is the port to listen on; NGINX_EXTRA goes into the server block.

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

nginx_start() {
  local dir=$1 root=$2 rate=${3:-0} tries
  mkdir -p "$dir/tmp"
  for tries in 1 2 3 4 5; do
    NGINX_PORT=${NGINX_FIXED_PORT:-$(free_port)}
    cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  log_format qv '\$request \$status \$body_bytes_sent "\$http_range" \$request_time';
  access_log $dir/access.log qv;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  sendfile on;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $root;
    limit_rate $rate;
    ${NGINX_EXTRA:-}
  }
}
CONF
    nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
    NGINX_PID=$!
    local i
    for i in $(seq 50); do
      (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null && return 0
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$NGINX_PID" 2>/dev/null; wait "$NGINX_PID" 2>/dev/null
  done
  echo "nginx did not start: $(tail -3 "$dir/error.log" 2>/dev/null)" >&2
  return 1
}

nginx_stop() {
  [ -n "${NGINX_PID:-}" ] || return 0
  kill "$NGINX_PID" 2>/dev/null
  wait "$NGINX_PID" 2>/dev/null
  NGINX_PID=""
}
