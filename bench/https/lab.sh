# A small HTTPS lab on loopback for the benchmarks of this folder (sourced, not run).
#
# lab_isolate re-runs the calling script in network and mount namespaces of its own, so nothing
# leaves the machine and the trust store and host names below are seen by this run alone.
# lab_up then sets up, under $lab:
#   - a test CA and one certificate per name (ECDSA P-256, as most public sites use);
#   - a copy of the system's /etc/ssl/certs with the test CA added the way
#     update-ca-certificates adds one (the bundle and a hashed link), bind-mounted over it;
#   - a private /etc/hosts that gives every name its own loopback address;
#   - nginx serving every name over HTTPS on port 443 and plain HTTP on port 80, closing the
#     connection after each answer (keepalive.test keeps it); the collector answers its POSTs
#     with 204 and logs one line per delivery to $lab/deliveries.log; every HTTPS request is
#     logged to $lab/tls.log with whether its TLS session was resumed (lab_resumed).

lab_names=(tresnel.test www.google.test www.cloudflare.test github.test www.microsoft.test
  speed.test collector.test keepalive.test)

# Every program of the lab (the agent, nginx, curl, openssl) runs without the system's OpenSSL
# configuration unless OPENSSL_CONF names one: a site's configuration (this machine's prefers
# P-384 key shares) would measure its policy rather than the agent. Set OPENSSL_CONF to a file
# to measure with it.
lab_isolate() {
  [ "${TNA_HTTPS_LAB:-}" = 1 ] && return
  [ "$(id -u)" -eq 0 ] || { echo "run as root: the lab mounts over /etc/ssl/certs and /etc/hosts in its own namespace" >&2; exit 1; }
  exec unshare --net --mount --propagation private env TNA_HTTPS_LAB=1 OPENSSL_CONF="${OPENSSL_CONF:-/dev/null}" \
    bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
}

# Loopback address of the i-th name (0-based).
lab_addr() { echo "127.0.0.$((11 + $1))"; }

lab_up() {
  lab=$(mktemp -d)
  chmod 755 "$lab"
  mkdir -p "$lab/pki" "$lab/www" "$lab/logs"
  local pki=$lab/pki
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
    -subj "/CN=TNA Lab Root CA" -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null
  local i name
  for i in "${!lab_names[@]}"; do
    name=${lab_names[$i]}
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$name" \
      -keyout "$pki/$name.key" -out "$pki/$name.csr" 2>/dev/null
    openssl x509 -req -in "$pki/$name.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
      -days 30 -extfile <(printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$name") \
      -out "$pki/$name.pem" 2>/dev/null
  done

  cp -a /etc/ssl/certs "$lab/certs"
  cp "$pki/ca.pem" "$lab/certs/tna-lab-ca.pem"
  cat "$pki/ca.pem" >>"$lab/certs/ca-certificates.crt"
  ln -s tna-lab-ca.pem "$lab/certs/$(openssl x509 -hash -noout -in "$pki/ca.pem").0"
  mount --bind "$lab/certs" /etc/ssl/certs

  { echo "127.0.0.1 localhost"
    for i in "${!lab_names[@]}"; do echo "$(lab_addr "$i") ${lab_names[$i]}"; done
  } >"$lab/hosts"
  mount --bind "$lab/hosts" /etc/hosts

  head -c 612 /dev/zero | tr '\0' 'p' >"$lab/www/index.html"
  head -c 10000000 /dev/zero >"$lab/www/10mb.test"
  truncate -s $((1 << 30)) "$lab/www/1gb.test"
  chmod 644 "$lab/www/"*

  local servers=""
  for i in "${!lab_names[@]}"; do
    name=${lab_names[$i]}
    local listen="listen $(lab_addr "$i"):443 ssl; listen $(lab_addr "$i"):80;"
    listen+=" ssl_certificate $pki/$name.pem; ssl_certificate_key $pki/$name.key;"
    local extra=""
    case $name in
      keepalive.test) extra="keepalive_timeout 65s; keepalive_requests 1000000;" ;;
      # Also on 127.0.0.1:80: plain delivery is allowed to loopback addresses only.
      collector.test) listen+=" listen 127.0.0.1:80;"
        extra="location = /api/v1/agent/metrics { access_log $lab/deliveries.log; access_log $lab/tls.log tls; return 204; }"
        extra+=" location = /api/v1/write { return 204; }" ;;
    esac
    servers+="server { $listen server_name $name; root $lab/www; access_log $lab/tls.log tls if=\$https; $extra }"$'\n'
  done
  cat >"$lab/nginx.conf" <<NGINX
pid $lab/nginx.pid;
error_log $lab/logs/error.log;
worker_processes 1;
events { worker_connections 1024; }
http {
  # One line per HTTPS request: the name, "r" when the TLS session was resumed ("." when it
  # was a full handshake), the client's User-Agent.
  log_format tls '\$server_name\t\$ssl_session_reused\t\$http_user_agent';
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  ssl_protocols TLSv1.2 TLSv1.3;
  client_body_temp_path $lab/body;
  proxy_temp_path $lab/proxy;
  fastcgi_temp_path $lab/fastcgi;
  uwsgi_temp_path $lab/uwsgi;
  scgi_temp_path $lab/scgi;
$servers}
NGINX
  nginx -c "$lab/nginx.conf" -p "$lab"
  for _ in $(seq 50); do curl -sf -o /dev/null https://tresnel.test/ && return; sleep 0.1; done
  echo "the lab's nginx does not answer over HTTPS" >&2
  exit 1
}

# "resumed R of N HTTPS requests" of the agent (not blackbox_exporter's, nor curl's) from
# tls.log, which the caller may empty between phases.
lab_resumed() {
  awk -F'\t' '$3 !~ /^(Blackbox|curl)/ {n++; if ($2 == "r") r++}
    END {printf "resumed %d of %d HTTPS requests\n", r, n}' "$lab/tls.log" 2>/dev/null
}

lab_down() {
  [ -n "${lab:-}" ] || return 0
  kill "$(cat "$lab/nginx.pid" 2>/dev/null)" 2>/dev/null || true
  rm -rf "$lab"
}
