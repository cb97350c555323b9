#!/bin/sh
# Logs in against a running service and expects a session cookie back.
# [int->REQ-LOGIN-001]
curl -fsS -c /tmp/cookies -d 'email=demo@example.com&password=demo' http://localhost:8080/api/login
