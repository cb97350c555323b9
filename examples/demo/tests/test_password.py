from src import password


def test_verify_accepts_equal_hashes():
    # [unit->REQ-LOGIN-001]
    assert password.verify(b"abc", b"abc")


def test_lockout_threshold():
    # [unit->REQ-LOGIN-002]
    assert password.MAX_FAILED_ATTEMPTS == 5
