import { useState, type FormEvent } from "react";
import { Link } from "react-router";
import { ApiClient } from "../api/client";
import { CardScreen } from "../ui/CardScreen";
import { TextField } from "../ui/TextField";
import { textLink } from "../ui/styles";
import { normalizeEmail } from "./email";
import { FormSubmit } from "../ui/FormSubmit";

export function ForgotPasswordPage() {
  const [email, setEmail] = useState("");
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    try {
      await ApiClient.post("/auth/forgot-password", { email: normalizeEmail(email) });
    } catch {
      // Never shown: the answer must not tell whether an account exists.
    }
    setSent(true);
  };

  const backToSignIn = (
    <Link to="/login" className={textLink}>
      Back to sign in
    </Link>
  );
  return (
    <CardScreen title="Reset password" subtitle="Enter your account email and we'll send you a reset link.">
      {sent ? (
        <div className="space-y-4 text-sm">
          <p className="text-text-primary">
            If an account exists for that email, a reset link is on its way. Check your inbox (and spam folder).
          </p>
          <p>{backToSignIn}</p>
        </div>
      ) : (
        <form onSubmit={submit} className="space-y-4">
          <TextField label="Email" type="email" autoComplete="email" autoFocus required value={email} onChange={setEmail} />
          <FormSubmit label="Send reset link" busyLabel="Sending…" busy={busy} />
          <p className="text-sm">{backToSignIn}</p>
        </form>
      )}
    </CardScreen>
  );
}
