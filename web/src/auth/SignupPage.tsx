import { useState, type FormEvent } from "react";
import { Link, Navigate, useNavigate } from "react-router";
import { ApiError } from "../api/errors";
import { CardScreen } from "../ui/CardScreen";
import { TextField } from "../ui/TextField";
import { inTextLink } from "../ui/styles";
import { useAuth } from "./AuthProvider";
import { MIN_PASSWORD_LENGTH, normalizeEmail, PASSWORD_TOO_SHORT } from "./email";
import { FormSubmit } from "../ui/FormSubmit";

export function SignupPage() {
  const { user, isLoading, signup } = useAuth();
  const navigate = useNavigate();
  const [displayName, setDisplayName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Set while this screen's own sign-up runs, so its success goes to the
  // verification screen rather than to "/".
  const [signingUp, setSigningUp] = useState(false);

  if (!isLoading && user && !signingUp) return <Navigate to="/" replace />;

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    setError(null);
    if (password.length < MIN_PASSWORD_LENGTH) {
      setError(PASSWORD_TOO_SHORT);
      return;
    }
    // The form has noValidate so that this screen's own length text shows
    // instead of the browser's bubble; the browser still checks the rest.
    if (!event.currentTarget.reportValidity()) return;
    setBusy(true);
    setSigningUp(true);
    try {
      await signup(normalizeEmail(email), password, displayName);
      navigate("/verify-email", { replace: true });
    } catch (failure) {
      // The service answers 409 for an address already in use.
      setError(failure instanceof ApiError && failure.status === 409 ? "An account with that email already exists" : "Sign up failed");
      setBusy(false);
      setSigningUp(false);
    }
  };

  return (
    <CardScreen title="Create account" subtitle="Start using Corvane.">
      <form noValidate onSubmit={submit} className="space-y-4">
        <TextField label="Display name" autoComplete="name" placeholder="Optional" value={displayName} onChange={setDisplayName} />
        <TextField label="Email" type="email" autoComplete="email" required value={email} onChange={setEmail} />
        <TextField
          label="Password"
          type="password"
          autoComplete="new-password"
          minLength={MIN_PASSWORD_LENGTH}
          required
          value={password}
          onChange={setPassword}
        />
        <FormSubmit label="Create account" busyLabel="Creating account…" busy={busy} error={error} />
      </form>
      <p className="mt-4 text-sm text-text-secondary">
        Already have an account?{" "}
        <Link to="/login" className={inTextLink}>
          Sign in
        </Link>
      </p>
    </CardScreen>
  );
}
