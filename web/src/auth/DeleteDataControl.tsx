import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { ApiClient } from "../api/client";
import { dangerOutlineButton } from "../ui/styles";
import { deletionSummary } from "./deletion";
import { PasswordConfirm } from "./PasswordConfirm";

/** Deletes everything in the account but the account itself. */
export function DeleteDataControl() {
  const queryClient = useQueryClient();
  const [confirming, setConfirming] = useState(false);
  const [summary, setSummary] = useState<string | null>(null);

  const deleteData = async (password: string) => {
    const answer = await ApiClient.post<{ deleted?: Record<string, number> }>("/account/delete-data", { password });
    setConfirming(false);
    setSummary(deletionSummary(answer?.deleted ?? {}));
    // Whatever is shown came from the deleted data: fetch it again.
    void queryClient.invalidateQueries();
  };

  if (confirming) {
    return (
      <PasswordConfirm confirmLabel="Delete my data" busyLabel="Deleting…" onConfirm={deleteData} onCancel={() => setConfirming(false)}>
        <p className="font-medium text-text-primary">Delete everything in your account?</p>
        <p className="text-text-secondary">
          Your tasks, goals, comments, conversations, nudges, recorded activity and reports are permanently deleted. Your account and its
          settings stay, so you can start fresh. This can't be undone — export your data first if you want a copy.
        </p>
        <p className="text-text-secondary">Activity monitoring stays as it is now. Turn it off first if you don't want new activity recorded.</p>
      </PasswordConfirm>
    );
  }
  return (
    <div className="flex flex-wrap items-center gap-3">
      <button
        type="button"
        className={dangerOutlineButton}
        onClick={() => {
          setSummary(null);
          setConfirming(true);
        }}
      >
        Delete my data…
      </button>
      {summary && <span className="text-xs text-text-secondary">{summary}</span>}
    </div>
  );
}
