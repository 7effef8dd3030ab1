import { LogOut } from "lucide-react";
import { useAuth } from "../auth/AuthProvider";
import { DeleteAccountControl } from "../auth/DeleteAccountControl";
import { DeleteDataControl } from "../auth/DeleteDataControl";

/**
 * The profile page. Placeholder with the account facts, the two deletion
 * controls and signing out; the full page replaces it.
 */
export function ProfilePage() {
  const { user, logout } = useAuth();
  if (!user) return null;
  return (
    <div className="mx-auto max-w-md space-y-8">
      <h1 className="text-xl font-semibold">Profile</h1>
      <section className="text-sm">
        <span className="text-text-secondary">Email</span> <span>{user.email}</span>
      </section>
      <section>
        <DeleteDataControl />
      </section>
      <section>
        <DeleteAccountControl />
      </section>
      <button
        type="button"
        onClick={logout}
        className="inline-flex items-center gap-2 rounded-md border border-border px-3 py-1.5 text-sm"
      >
        <LogOut size={16} /> Sign out
      </button>
    </div>
  );
}
