#!/usr/bin/env bash
# Loopback servers for the tests (the ctest fixture "servers"): nginx with an HTTP and an HTTPS
# listener, a throw-away test CA whose certificate is added to the test Wine prefix's Root store,
# and helper_server.py (fault server and forward proxy). Everything listens on 127.0.0.1 only,
# on free ports picked at start. Usage: servers.sh start <bin dir> | stop
#
# For tests (all values land in $ZINDLE_TEST_STATE/servers.env, which scripts/wine-run loads into
# every test's environment):
#   ZINDLE_UPDATE_URL     https://127.0.0.1:<https port>   (update server; also the 2nd package source)
#   ZINDLE_COMPONENT_URL  http://127.0.0.1:<http port>     (1st package source)
#   ZINDLE_PACKAGE_URL    https://127.0.0.1:<https port>   (2nd package source)
#   ZINDLE_ANALYTICS_URL  http://127.0.0.1:<http port>     (GET /c.gif is logged to the analytics log)
#   ZINDLE_PROBE_MD5      MD5 of /main/test.gif as served
#   ZINDLE_TEST_HTTP_PORT, ZINDLE_TEST_HTTPS_PORT, ZINDLE_TEST_PROXY_PORT, ZINDLE_TEST_FAULT_PORT,
#   ZINDLE_TEST_DEAD_PORT (bound by the helper server, never listening: refused, and held for the
#   run), ZINDLE_TEST_BLACKHOLE_PORT (accepts, never answers)
#   ZINDLE_TEST_WWW            document root, Windows form (Z:/...); ZINDLE_TEST_WWW_UNIX the same on Linux
#   ZINDLE_TEST_ACCESS_LOG     nginx access log, one line per request: "<method> <request uri> <status>"
#   ZINDLE_TEST_ANALYTICS_LOG  the same lines for /c.gif only
#   ZINDLE_TEST_PROXY_LOG      one request line per proxied request ("CONNECT 127.0.0.2:443 HTTP/1.1")
#   ZINDLE_TEST_PAC_URL        a configuration script naming the proxy ("PROXY 127.0.0.1:<proxy port>")
#   ZINDLE_TEST_DIRECT_PAC_URL a configuration script answering "DIRECT"
#   ZINDLE_TEST_UNREACHED_HTTPS https://127.0.0.2:<https port>: refused directly, served through the proxy
#
# Putting files up: write them below $ZINDLE_TEST_WWW (for example bin/versions.xml,
# bin/manifest/<version>.xml, component/<name>/<no>/<name>_<no>.7z, <name>/<no>/<name>_<no>.7z);
# nginx serves them at once with a real ETag and answers If-None-Match with 304. Use names of
# your own (a test-specific prefix) so that tests running side by side do not collide.
# Package names with these prefixes get special answers:
#   err500_*     500 with a small HTML error page (both package sources)
#   slow_*       the body trickles in, 64 KiB every 0.25 s (first source only)
#   stall_*      the answer starts after 5 seconds (first source only)
#   truncated_*  the connection closes mid-body (first source only)
#   nolength_*   no Content-Length, HEAD and GET (first source only)
#   hang_*       the request is read and never answered (first source only)
#   stallbody_*  half of the body, then silence (first source only)
#   oversize_*   HEAD announces the size; GET has no length and 50 MiB too many (first source only)
#   overlong_*   GET announces the size and sends 50 MiB more (first source only)
#   trickle_*    HEAD answers at once; GET sends the body one byte every 0.5 s, for 30 s at most
#                (first source only)
#   burst_*      GET sends the body in bursts of 600 bytes 7 s apart, for 60 s at most (first source
#                only)
#   paced_*      GET sends the body at 150 bytes/s (75 every 0.5 s), for 60 s at most (first source
#                only)
#   hugefirst_*  HEAD announces 2^60 bytes; GET is served plainly (first source only)
#   huge_*       the same on both sources
#   inflated_*   HEAD announces the size; GET announces and sends 50 MiB more (both sources)
# The fault server (ZINDLE_TEST_FAULT_PORT) answers these directly too, plus /<folder>/redirects_N
# (a chain of N redirects ending in 200 "arrived"), /stalllist_<site>/... (only versions.xml
# stalls half-way) and /<folder>/trickleheaders_* (one header line every 0.5 s for 30 s, then the
# file).
# ("first source only": /component/<name>/... misbehaves, /<name>/... is served normally; both
# also below one folder of a site's own, /<site>/component/<name>/... and /<site>/<name>/....)
# Other fixed paths: /main/test.gif (the probe image), /captive/main/test.gif (another image),
# /redirect/hop (302 to /redirect/final; both send X-Hop), /headers_x (X-Note: a: b), /etag_x (an
# entity tag with a byte above 127).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
state=${ZINDLE_TEST_STATE:?ZINDLE_TEST_STATE must be set}
srv="$state/servers"
www="$state/www"

stop_servers() {
    if [ -f "$srv/nginx.pid" ]; then
        kill "$(cat "$srv/nginx.pid")" 2>/dev/null || true
        rm -f "$srv/nginx.pid"
    fi
    if [ -f "$srv/helper.pid" ]; then
        kill "$(cat "$srv/helper.pid")" 2>/dev/null || true
        rm -f "$srv/helper.pid"
    fi
    rm -f "$state/servers.env"
}

free_ports() {
    python3 - "$1" <<'PY'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}

make_certificates() {
    [ -f "$srv/server.crt" ] && return 0
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Zindle Test CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$srv/ca.key" -out "$srv/ca.crt" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$srv/server.key" \
        -out "$srv/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$srv/server.ext"
    openssl x509 -req -in "$srv/server.csr" -CA "$srv/ca.crt" -CAkey "$srv/ca.key" -CAcreateserial \
        -days 30 -extfile "$srv/server.ext" -out "$srv/server.crt" 2>/dev/null
    openssl x509 -in "$srv/ca.crt" -outform DER -out "$srv/ca.der"
}

write_nginx_conf() {
    cat >"$srv/nginx.conf" <<CONF
worker_processes 1;
pid $srv/nginx.pid;
error_log $srv/nginx-error.log warn;
$( [ "$(id -u)" = 0 ] && echo "user root root;" )
events { worker_connections 256; }
http {
    types { image/gif gif; application/xml xml; text/html html; text/plain txt;
            application/x-7z-compressed 7z; application/x-ns-proxy-autoconfig pac; }
    default_type application/octet-stream;
    log_format line '\$request_method \$request_uri \$status';
    access_log $srv/access.log line;
    client_body_temp_path $srv/tmp/body;
    proxy_temp_path $srv/tmp/proxy;
    fastcgi_temp_path $srv/tmp/fastcgi;
    uwsgi_temp_path $srv/tmp/uwsgi;
    scgi_temp_path $srv/tmp/scgi;
    sendfile on;
    server {
        listen 127.0.0.1:$http_port;
        listen 127.0.0.1:$https_port ssl;
        server_name _;
        ssl_certificate $srv/server.crt;
        ssl_certificate_key $srv/server.key;
        root $www;
        location = /c.gif {
            access_log $srv/access.log line;
            access_log $srv/analytics.log line;
        }
        location ~ ^(/[^/]+)?/(component/)?err500_ {
            return 500 "<html><body><h1>500 Internal Server Error</h1></body></html>\n";
        }
        location ~ ^(/[^/]+)?/(component/)?(huge|inflated)_ {
            proxy_pass http://127.0.0.1:$fault_port;
            proxy_http_version 1.1;
            proxy_buffering off;
        }
        location ~ ^((/[^/]+)?/component/(slow|stall|truncated|nolength|hang|stallbody|oversize|overlong|trickle|burst|paced|hugefirst)|/headers|/etag)_ {
            proxy_pass http://127.0.0.1:$fault_port;
            proxy_http_version 1.1;
            proxy_buffering off;
        }
        location = /redirect/hop {
            add_header X-Hop first;
            add_header X-First-Only yes;
            return 302 /redirect/final;
        }
        location = /redirect/final {
            add_header X-Hop second;
            return 200 "final\n";
        }
    }
}
CONF
}

start_servers() {
    local bindir=${1:?bin directory of the build}
    stop_servers
    mkdir -p "$srv/tmp" "$www/main" "$www/captive/main"
    read -r http_port https_port proxy_port fault_port dead_port blackhole_port <<<"$(free_ports 6)"
    make_certificates

    # The probe image and a look-alike with another digest (a captive portal's answer).
    printf 'GIF89a\001\000\001\000\200\000\000\000\000\000\377\377\377!\371\004\001\000\000\000\000,\000\000\000\000\001\000\001\000\000\002\002D\001\000;' >"$www/main/test.gif"
    printf 'GIF89a captive portal login page image' >"$www/captive/main/test.gif"
    cp "$www/main/test.gif" "$www/c.gif"
    printf 'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%s"; }\n' "$proxy_port" >"$www/proxy.pac"
    printf 'function FindProxyForURL(url, host) { return "DIRECT"; }\n' >"$www/direct.pac"
    : >"$srv/access.log"
    : >"$srv/analytics.log"
    : >"$srv/proxy.log"

    write_nginx_conf
    nginx -p "$srv" -c "$srv/nginx.conf" -e "$srv/nginx-error.log"

    setsid python3 "$here/helper_server.py" --www "$www" --fault-port "$fault_port" \
        --proxy-port "$proxy_port" --blackhole-port "$blackhole_port" --dead-port "$dead_port" --proxy-log "$srv/proxy.log" </dev/null >"$srv/helper.log" 2>&1 &
    echo $! >"$srv/helper.pid"
    for _ in $(seq 100); do
        grep -q ready "$srv/helper.log" 2>/dev/null && break
        sleep 0.1
    done
    grep -q ready "$srv/helper.log" || { echo "servers: helper server did not start" >&2; cat "$srv/helper.log" >&2; exit 1; }
    curl -sf -o /dev/null "http://127.0.0.1:$http_port/main/test.gif" ||
        { echo "servers: nginx does not answer" >&2; cat "$srv/nginx-error.log" >&2; exit 1; }

    local probe_md5
    probe_md5=$(md5sum "$www/main/test.gif" | cut -d' ' -f1)
    cat >"$state/servers.env" <<ENV
ZINDLE_UPDATE_URL=https://127.0.0.1:$https_port
ZINDLE_COMPONENT_URL=http://127.0.0.1:$http_port
ZINDLE_PACKAGE_URL=https://127.0.0.1:$https_port
ZINDLE_ANALYTICS_URL=http://127.0.0.1:$http_port
ZINDLE_PROBE_MD5=$probe_md5
ZINDLE_TEST_HTTP_PORT=$http_port
ZINDLE_TEST_HTTPS_PORT=$https_port
ZINDLE_TEST_PROXY_PORT=$proxy_port
ZINDLE_TEST_FAULT_PORT=$fault_port
ZINDLE_TEST_DEAD_PORT=$dead_port
ZINDLE_TEST_BLACKHOLE_PORT=$blackhole_port
ZINDLE_TEST_WWW=Z:$www
ZINDLE_TEST_WWW_UNIX=$www
ZINDLE_TEST_ACCESS_LOG=Z:$srv/access.log
ZINDLE_TEST_ANALYTICS_LOG=Z:$srv/analytics.log
ZINDLE_TEST_PROXY_LOG=Z:$srv/proxy.log
ZINDLE_TEST_PAC_URL=http://127.0.0.1:$http_port/proxy.pac
ZINDLE_TEST_DIRECT_PAC_URL=http://127.0.0.1:$http_port/direct.pac
ZINDLE_TEST_UNREACHED_HTTPS=https://127.0.0.2:$https_port
ENV

    # Trust the test CA in the Wine prefix and switch the prefix's Internet settings to "direct"
    # (Wine otherwise assumes automatic proxy detection).
    # Its output goes to a file: Wine helpers it may start must not hold the caller's pipes open.
    if ! "$ZINDLE_SOURCE_DIR/scripts/wine-run" "$bindir/servers_prefix_setup.exe" "Z:$srv/ca.der" \
        </dev/null >"$srv/prefix-setup.log" 2>&1; then
        echo "servers: preparing the Wine prefix failed" >&2
        cat "$srv/prefix-setup.log" >&2
        exit 1
    fi
    echo "servers: http $http_port, https $https_port, proxy $proxy_port, fault $fault_port"
}

case "${1:-}" in
start) start_servers "${2:-}" ;;
stop) stop_servers ;;
*) echo "usage: servers.sh start <bin dir> | stop" >&2; exit 2 ;;
esac
