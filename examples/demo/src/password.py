"""Password checks for the login service.

[impl->REQ-LOGIN-001]
"""

import hmac

MAX_FAILED_ATTEMPTS = 5  # [impl->REQ-LOGIN-002]


def verify(stored_hash: bytes, candidate_hash: bytes) -> bool:
    # constant-time comparison, so timing reveals nothing  [impl->REQ-PERF-001]
    return hmac.compare_digest(stored_hash, candidate_hash)
