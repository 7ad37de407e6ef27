#!/usr/bin/env python3
"""Stand-in for the cloud's provisioning and certificate-renewal endpoints, for tests.

POST /provision answers {"brokerUrl", "virtualHost", "caCertificate", "clientCertificate",
"clientPrivateKey"}; POST /renew answers {"clientCertificate", "clientPrivateKey"}. Every
client certificate is fresh: a new key and a certificate signed with --ca-cert/--ca-key (the
CA the test broker trusts), made with the openssl program.

How the next answers look is read, at each request, from the JSON object in --mode (a
missing file means the defaults):
  "status":    HTTP status of the answer (default 200)
  "omit":      list of member names left out of the answer
  "signer":    "other" signs the client certificate with --other-ca-cert/--other-ca-key,
               which the broker does not trust
  "brokerUrl": the broker URL to answer (default --broker-url)
  "body":      a raw body sent instead of the JSON answer

Each request is printed as one line "REQUEST <path> <body>" on standard output, after the
first line "PORT <n>" that says where it listens (127.0.0.1, --port 0 picks a free port).
"""
import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading

signing_lock = threading.Lock()


def make_client_pair(ca_cert, ca_key):
    with tempfile.TemporaryDirectory() as folder:
        key = os.path.join(folder, "client.key")
        csr = os.path.join(folder, "client.csr")
        pem = os.path.join(folder, "client.pem")
        serial = os.path.join(folder, "ca.srl")
        subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-subj", "/CN=provisioned-device", "-keyout", key, "-out", csr],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
                        "-CAserial", serial, "-CAcreateserial", "-days", "2", "-out", pem],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(pem) as f:
            certificate = f.read()
        with open(key) as f:
            private_key = f.read()
        return certificate, private_key


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert", required=True, help="this server's certificate")
    parser.add_argument("--key", required=True, help="this server's key")
    parser.add_argument("--ca-cert", required=True)
    parser.add_argument("--ca-key", required=True)
    parser.add_argument("--other-ca-cert", required=True)
    parser.add_argument("--other-ca-key", required=True)
    parser.add_argument("--broker-url", required=True)
    parser.add_argument("--mode", required=True)
    args = parser.parse_args()

    def read_mode():
        try:
            with open(args.mode) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            print("REQUEST", self.path, body, flush=True)
            mode = read_mode()
            if self.path not in ("/provision", "/renew"):
                self.answer(404, b"")
                return
            if "body" in mode:
                self.answer(mode.get("status", 200), mode["body"].encode())
                return
            if mode.get("signer") == "other":
                signer = (args.other_ca_cert, args.other_ca_key)
            else:
                signer = (args.ca_cert, args.ca_key)
            with signing_lock:
                certificate, private_key = make_client_pair(*signer)
            if self.path == "/provision":
                with open(args.ca_cert) as f:
                    ca = f.read()
                reply = {"brokerUrl": mode.get("brokerUrl", args.broker_url), "virtualHost": "tavelin",
                         "caCertificate": ca, "clientCertificate": certificate, "clientPrivateKey": private_key}
            else:
                reply = {"clientCertificate": certificate, "clientPrivateKey": private_key}
            for name in mode.get("omit", []):
                reply.pop(name, None)
            self.answer(mode.get("status", 200), json.dumps(reply).encode())

        def answer(self, status, payload):
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
