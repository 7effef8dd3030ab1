import { useState } from "react";
import { useNavigate } from "react-router";
import { ApiClient } from "../api/client";
import { flashMessage } from "../api/session";
import { dangerOutlineButton } from "../ui/styles";
import { useAuth } from "./AuthProvider";
import { PasswordConfirm } from "./PasswordConfirm";

export const ACCOUNT_DELETED_NOTICE = "Your account and everything in it has been deleted.";

/** Deletes the account; drawn as a small button or, in the link form, as text. */
export function DeleteAccountControl({ form = "button" }: { form?: "button" | "link" }) {
  const { user, logout } = useAuth();
  const navigate = useNavigate();
  const [confirming, setConfirming] = useState(false);

  const deleteAccount = async (password: string) => {
    await ApiClient.post("/account/delete", { password });
    flashMessage.set(ACCOUNT_DELETED_NOTICE);
    logout();
    navigate("/login", { replace: true });
  };

  if (confirming) {
    return (
      <PasswordConfirm confirmLabel="Delete my account" busyLabel="Deleting…" onConfirm={deleteAccount} onCancel={() => setConfirming(false)}>
        <p className="font-medium text-text-primary">Delete your Corvane account?</p>
        <p className="text-text-secondary">
          Your account{user ? ` (${user.email})` : ""} and everything in it — tasks, goals, conversations, nudges, recorded activity and reports
          — are permanently deleted, and you're signed out on every device. This can't be undone — export your data first if you want a copy.
        </p>
      </PasswordConfirm>
    );
  }
  return (
    <button
      type="button"
      className={form === "link" ? "text-xs text-danger hover:underline" : dangerOutlineButton}
      onClick={() => setConfirming(true)}
    >
      Delete account…
    </button>
  );
}
