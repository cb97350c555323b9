// The login form posts email and password to /api/login.
// [impl->REQ-LOGIN-001]
export async function login(email: string, password: string): Promise<boolean> {
  const response = await fetch("/api/login", {
    method: "POST",
    body: JSON.stringify({ email, password }),
  });
  return response.ok;
}
