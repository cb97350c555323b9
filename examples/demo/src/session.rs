use std::time::{Duration, Instant};

/// Idle time after which a session is no longer valid.
// [impl->REQ-SESSION-001]
pub const IDLE_LIMIT: Duration = Duration::from_secs(30 * 60);

pub struct Session {
    last_seen: Instant,
}

impl Session {
    pub fn is_expired(&self, now: Instant) -> bool {
        now.duration_since(self.last_seen) > IDLE_LIMIT
    }
}
