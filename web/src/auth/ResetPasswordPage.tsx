import { useRef, useState, type FormEvent } from "react";
import { Link, useSearchParams } from "react-router";
import { ApiClient } from "../api/client";
import { CardScreen } from "../ui/CardScreen";
import { TextField } from "../ui/TextField";
import { inTextLink } from "../ui/styles";
import { useAuth } from "./AuthProvider";
import { MIN_PASSWORD_LENGTH, PASSWORD_TOO_SHORT } from "./email";
import { FormSubmit } from "../ui/FormSubmit";

export function ResetPasswordPage() {
  const [searchParams] = useSearchParams();
  const token = searchParams.get("token") ?? "";
  if (!token) {
    return (
      <CardScreen title="Reset password" subtitle="Missing reset token.">
        <p className="text-sm text-text-primary">
          This page expects a reset token in the URL. Use the link from your reset email, or{" "}
          <Link to="/forgot-password" className={inTextLink}>
            request a new one
          </Link>
          .
        </p>
      </CardScreen>
    );
  }
  // A new token is a new screen: its own form and its own single use.
  return <NewPasswordForm key={token} token={token} />;
}

function NewPasswordForm({ token }: { token: string }) {
  const { user, logout } = useAuth();
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [updated, setUpdated] = useState(false);
  // The reset token is single-use: never post it twice from one screen.
  const posting = useRef(false);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (posting.current) return;
    setError(null);
    if (password.length < MIN_PASSWORD_LENGTH) {
      setError(PASSWORD_TOO_SHORT);
      return;
    }
    if (confirmation !== password) {
      setError("Passwords don't match");
      return;
    }
    // The form has noValidate so that this screen's own length text shows
    // instead of the browser's bubble; the browser still checks the rest.
    if (!event.currentTarget.reportValidity()) return;
    posting.current = true;
    setBusy(true);
    try {
      await ApiClient.post("/auth/reset-password", { token, new_password: password });
      if (user) logout();
      setUpdated(true);
    } catch {
      setError("This reset link is invalid or has expired. Request a new one.");
      posting.current = false;
      setBusy(false);
    }
  };

  if (updated) {
    return (
      <CardScreen title="Password updated">
        <p className="text-sm text-text-primary">
          Your password has been changed.{" "}
          <Link to="/login" className={inTextLink}>
            Sign in
          </Link>
          .
        </p>
      </CardScreen>
    );
  }
  return (
    <CardScreen title="Choose a new password">
      <form noValidate onSubmit={submit} className="space-y-4">
        <TextField
          label="New password"
          type="password"
          autoComplete="new-password"
          minLength={MIN_PASSWORD_LENGTH}
          required
          autoFocus
          value={password}
          onChange={setPassword}
        />
        <TextField
          label="Confirm password"
          type="password"
          autoComplete="new-password"
          minLength={MIN_PASSWORD_LENGTH}
          required
          value={confirmation}
          onChange={setConfirmation}
        />
        <FormSubmit label="Update password" busyLabel="Updating…" busy={busy} error={error} />
      </form>
    </CardScreen>
  );
}
