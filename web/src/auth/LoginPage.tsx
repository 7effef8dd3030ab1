import { useState, type FormEvent } from "react";
import { Link, Navigate, useLocation } from "react-router";
import { flashMessage } from "../api/session";
import { CardScreen } from "../ui/CardScreen";
import { TextField } from "../ui/TextField";
import { textLink } from "../ui/styles";
import { useAuth } from "./AuthProvider";
import { normalizeEmail } from "./email";
import { FormSubmit } from "../ui/FormSubmit";

export function LoginPage() {
  const { user, isLoading, login } = useAuth();
  const location = useLocation();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  // Signed in (also right after a successful submit): back where the route
  // guard came from.
  if (!isLoading && user) {
    const from = (location.state as { from?: unknown } | null)?.from;
    return <Navigate to={typeof from === "string" && from ? from : "/"} replace />;
  }

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    setBusy(true);
    try {
      await login(normalizeEmail(email), password);
    } catch {
      // Wrong password, network or server fault: one text for all.
      setError("Invalid email or password");
      setBusy(false);
    }
  };

  const notice = flashMessage.read();
  return (
    <CardScreen title="Sign in" subtitle="Welcome back to Corvane.">
      {notice && <p className="mb-4 rounded-md border border-success/40 px-3 py-2 text-sm text-success-ink">{notice}</p>}
      <form onSubmit={submit} className="space-y-4">
        <TextField label="Email" type="email" autoComplete="email" autoFocus required value={email} onChange={setEmail} />
        <TextField label="Password" type="password" autoComplete="current-password" required value={password} onChange={setPassword} />
        <FormSubmit label="Sign in" busyLabel="Signing in…" busy={busy} error={error} />
      </form>
      <div className="mt-4 flex justify-between text-sm">
        <Link to="/forgot-password" className={textLink}>
          Forgot password?
        </Link>
        <Link to="/signup" className={textLink}>
          Create account
        </Link>
      </div>
    </CardScreen>
  );
}
