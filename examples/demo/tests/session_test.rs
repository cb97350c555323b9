// Session expiry is not unit-tested yet; the tag below names a stage that does not exist.
// [unittest->REQ-SESSION-001]
