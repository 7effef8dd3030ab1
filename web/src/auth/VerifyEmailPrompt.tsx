import { useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { ApiClient } from "../api/client";
import { CardScreen } from "../ui/CardScreen";
import { TextField } from "../ui/TextField";
import { textLink } from "../ui/styles";
import { useAuth } from "./AuthProvider";
import { DeleteAccountControl } from "./DeleteAccountControl";
import { normalizeEmail } from "./email";
import { FormSubmit } from "../ui/FormSubmit";

export function VerifyEmailPrompt({ badLink, email: givenEmail }: { badLink: boolean; email: string }) {
  const { user, logout } = useAuth();
  const navigate = useNavigate();
  const [email, setEmail] = useState(givenEmail);
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState(false);

  const signOut = () => {
    logout();
    navigate("/login", { replace: true });
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    try {
      await ApiClient.post("/auth/resend-verification", { email: normalizeEmail(email) });
    } catch {
      // Not shown: the confirmation reads the same either way.
    }
    setSent(true);
  };

  const textButton = `${textLink} text-sm`;
  return (
    <CardScreen
      title="Verify your email"
      subtitle={
        badLink
          ? "That verification link is invalid or has expired. Request a fresh one below."
          : "Open the link we emailed you to confirm your address. This page will continue on its own once you do."
      }
    >
      {sent ? (
        <div className="space-y-4 text-sm">
          <p className="text-text-primary">
            If that account still needs verification, a new link is on its way. Check your inbox (and spam folder).
          </p>
          <button type="button" className={textButton} onClick={signOut}>
            Use a different account
          </button>
        </div>
      ) : (
        <form onSubmit={submit} className="space-y-4">
          <TextField label="Email" type="email" autoComplete="email" required autoFocus={givenEmail === ""} value={email} onChange={setEmail} />
          <FormSubmit label="Resend verification email" busyLabel="Sending…" busy={busy} />
          <p className="text-sm text-text-secondary">
            Wrong address?{" "}
            <button type="button" className={textButton} onClick={signOut}>
              Sign out
            </button>
          </p>
        </form>
      )}
      {user && (
        <div className="mt-5 border-t border-border pt-4">
          <DeleteAccountControl form="link" />
        </div>
      )}
    </CardScreen>
  );
}
