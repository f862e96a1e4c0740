# A collector for the service test: answers every POST with 200 and appends one JSON line
# per request (path, authorization, body) to the file named by its second argument.
import http.server
import json
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        record = {"path": self.path, "auth": self.headers.get("Authorization", ""),
                  "body": json.loads(body)}
        with open(sys.argv[2], "a") as f:
            f.write(json.dumps(record) + "\n")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()


http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
