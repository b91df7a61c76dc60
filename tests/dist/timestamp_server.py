#!/usr/bin/env python3
"""A timestamp authority of the tests' own (RFC 3161 over HTTP) on 127.0.0.1: makes its certificate
(FOLDER/tsa.pem) and answers each timestamp query with a reply that openssl signs. Prints its port once it
listens; serves until it is stopped (by the test that started it, by its pid).

usage: timestamp_server.py FOLDER
"""
import http.server
import os
import subprocess
import sys

FOLDER = sys.argv[1]
CONFIG = """[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = {folder}/serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if not 0 < length <= 65536:
            self.send_error(400)
            return
        query, reply = os.path.join(FOLDER, "query.tsq"), os.path.join(FOLDER, "reply.tsr")
        with open(query, "wb") as f:
            f.write(self.rfile.read(length))
        try:
            openssl("ts", "-reply", "-config", os.path.join(FOLDER, "tsa.cnf"), "-queryfile", query,
                    "-signer", os.path.join(FOLDER, "tsa.pem"), "-inkey", os.path.join(FOLDER, "tsa.key"),
                    "-out", reply)
        except subprocess.CalledProcessError:
            self.send_error(500)
            return
        with open(reply, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        sys.stderr.write("timestamp server: " + format % args + "\n")


os.makedirs(FOLDER, exist_ok=True)
openssl("req", "-x509", "-newkey", "rsa:2048", "-keyout", os.path.join(FOLDER, "tsa.key"), "-out",
        os.path.join(FOLDER, "tsa.pem"), "-days", "2", "-nodes", "-subj", "/CN=Velmar Update test timestamps",
        "-addext", "extendedKeyUsage=critical,timeStamping", "-addext", "keyUsage=critical,digitalSignature")
with open(os.path.join(FOLDER, "tsa.cnf"), "w") as f:
    f.write(CONFIG.format(folder=FOLDER))
with open(os.path.join(FOLDER, "serial"), "w") as f:
    f.write("01\n")
server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
print(server.server_address[1], flush=True)
server.serve_forever()
