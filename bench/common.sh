# Sourced first by the bench scripts: strict mode, the tree's root ($root), a
# build job count ($jobs), and a clean-up at exit that stops the servers a
# script started ($server_pid, $nginx_pid) and removes its work directory
# ($work).
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
work= server_pid= nginx_pid=
cleanup() {
  [[ -n $server_pid ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  [[ -z $work ]] || rm -rf "$work"
}
trap cleanup EXIT

# nginx and curl, installed when missing; sets nginx_bin.
need_nginx() {
  if ! command -v nginx >/dev/null || ! command -v curl >/dev/null; then
    apt-get install -y nginx curl >/dev/null
  fi
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
}

# start_nginx LISTEN ROOT SECONDS PROBE [HTTP_DIRECTIVE...]
# nginx in the background, for SECONDS at most, serving ROOT on LISTEN
# (address:port) with the http directives given, its files in $work/nginx;
# waits until the path PROBE answers. Sets nginx_pid.
start_nginx() {
  local listen=$1 docroot=$2 seconds=$3 probe=$4
  shift 4
  mkdir -p "$work/nginx/logs"
  {
    cat <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
CONF
    (( $# == 0 )) || printf '  %s;\n' "$@"
    cat <<CONF
  server {
    listen $listen;
    root $docroot;
  }
}
CONF
  } >"$work/nginx/nginx.conf"
  timeout "$seconds" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://$listen$probe" && break
    sleep 0.1
  done
}

# split_program_files CONTENT DIR
# The program files of the content directory CONTENT as the loader fetches
# them, for curl to fetch from nginx: block by block into DIR (NAME.00000 on),
# the ones sent compressed as gzip (kept in $work).
split_program_files() {
  local content=$1 dir=$2 block_size name flags src
  block_size=$(awk '$1 == "block_size" { print $2 }' "$content/mvserver.conf")
  mkdir -p "$dir"
  while read -r _ name flags; do
    src="$content/files/$name"
    if (( flags & 1 )); then gzip -1 -c "$src" > "$work/$name.gz"; src="$work/$name.gz"; fi
    split -b "$block_size" -d -a 5 "$src" "$dir/$name."
  done < <(grep '^file ' "$content/mvserver.conf")
}
