import { ArrowLeft, LogOut } from "lucide-react";
import { useState, type FormEvent, type ReactNode } from "react";
import { Link } from "react-router";
import { ApiClient } from "../api/client";
import { useAuth, type User } from "../auth/AuthProvider";
import { DeleteAccountControl } from "../auth/DeleteAccountControl";
import { DeleteDataControl } from "../auth/DeleteDataControl";
import { openExternal } from "../host/bridge";
import { privacyPolicyUrl, supportEmail, termsUrl } from "../host/addresses";
import { useShell } from "../host/useShell";
import { useTour } from "../tour/TourProvider";
import { TextField } from "../ui/TextField";
import { exportData } from "./exportData";
import { MonitoringSection } from "./MonitoringSection";
import { PasswordSection } from "./PasswordSection";
import { accentButton, linkButton, outlineButton } from "./profileStyles";
import { localDateText } from "./localDate";

/** A section of the page: its small upper-case heading, then its content. */
export function ProfileSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="space-y-3">
      <h2 className="text-xs font-medium tracking-wider text-text-secondary uppercase">{title}</h2>
      {children}
    </section>
  );
}

function AccountFacts({ user }: { user: User }) {
  const row = (label: string, value: string) => (
    <div className="flex justify-between gap-4 text-sm">
      <span className="text-text-secondary">{label}</span>
      <span className="min-w-0 truncate text-text-primary">{value}</span>
    </div>
  );
  return (
    <div className="space-y-1">
      {row("Email", user.email)}
      {row("Joined", localDateText(user.created_at))}
    </div>
  );
}

function DisplayNameForm({ user }: { user: User }) {
  const { setUser } = useAuth();
  const [name, setName] = useState(user.display_name ?? "");
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setMessage(null);
    setSaving(true);
    try {
      const trimmed = name.trim();
      setUser(await ApiClient.patch<User>("/auth/me", { display_name: trimmed === "" ? null : trimmed }));
      setMessage("Profile updated");
    } catch {
      setMessage("Failed to update profile");
    } finally {
      setSaving(false);
    }
  };

  return (
    <form onSubmit={(event) => void submit(event)} className="space-y-2">
      <TextField label="Display name" placeholder="Your name" value={name} onChange={setName} />
      <div className="flex items-center gap-3">
        <button type="submit" disabled={saving} className={accentButton}>
          {saving ? "Saving…" : "Save"}
        </button>
        {message && <span className="text-xs text-text-secondary">{message}</span>}
      </div>
    </form>
  );
}

function ExportControl() {
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const start = async () => {
    setResult(null);
    setRunning(true);
    try {
      const path = await exportData();
      setResult(path === null ? "Export downloaded" : `Saved to ${path}`);
    } catch {
      setResult("Export failed — try again");
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="flex items-center gap-3">
      <button type="button" disabled={running} onClick={() => void start()} className={outlineButton}>
        {running ? "Preparing…" : "Export my data"}
      </button>
      {result && <span className="min-w-0 text-xs break-all text-text-secondary">{result}</span>}
    </div>
  );
}

function SignOutRow() {
  const { logout } = useAuth();
  const [running, setRunning] = useState(false);
  const [failed, setFailed] = useState(false);
  const signOutEverywhere = async () => {
    setFailed(false);
    setRunning(true);
    try {
      await ApiClient.post("/auth/logout-all");
    } catch {
      setFailed(true);
      setRunning(false);
      return;
    }
    logout(); // the page goes away with the signed-in routes
  };
  return (
    <div className="space-y-2 border-t border-border pt-6">
      <div className="flex items-center gap-4">
        <button type="button" onClick={logout} className={`inline-flex items-center gap-2 ${outlineButton}`}>
          <LogOut size={14} aria-hidden="true" /> Sign out
        </button>
        <button
          type="button"
          disabled={running}
          title="Signs out every device you're signed in on, this one included"
          onClick={() => void signOutEverywhere()}
          className="text-xs text-text-secondary hover:text-text-primary disabled:opacity-50"
        >
          {running ? "Signing out…" : "Sign out everywhere"}
        </button>
      </div>
      {failed && <p className="text-sm text-danger">Couldn't sign out everywhere — try again.</p>}
    </div>
  );
}

/** The account and its settings (route /profile). */
export function ProfilePage() {
  const { user } = useAuth();
  const desktop = useShell() === "desktop";
  const tour = useTour();
  if (!user) return null;

  return (
    <div className="mx-auto max-w-md space-y-8">
      {desktop && (
        <Link to="/" className="inline-flex items-center gap-1 text-sm text-text-secondary hover:text-text-primary">
          <ArrowLeft size={14} aria-hidden="true" /> Back to tasks
        </Link>
      )}
      <h1 className="text-xl font-semibold text-text-primary">Profile</h1>
      <ProfileSection title="Account">
        <AccountFacts user={user} />
      </ProfileSection>
      <ProfileSection title="Display name">
        <DisplayNameForm user={user} />
      </ProfileSection>
      <ProfileSection title="Change password">
        <PasswordSection />
      </ProfileSection>
      <ProfileSection title="Activity monitoring">
        <MonitoringSection />
      </ProfileSection>
      <ProfileSection title="Your data">
        <p className="text-sm text-text-secondary">
          Download everything Corvane holds for your account — tasks, goals, conversations, nudges and recorded activity — as a JSON file.
        </p>
        <ExportControl />
        <p className="text-sm text-text-secondary">Or delete all of it and start fresh, keeping your account.</p>
        <DeleteDataControl />
      </ProfileSection>
      <ProfileSection title="Privacy & support">
        <ul className="space-y-2 text-sm">
          <li>
            <button type="button" className={linkButton} onClick={tour.start}>
              Replay the app tour
            </button>
          </li>
          <li>
            <button type="button" className={linkButton} onClick={() => void openExternal(privacyPolicyUrl)}>
              Privacy policy
            </button>
          </li>
          <li>
            <button type="button" className={linkButton} onClick={() => void openExternal(termsUrl)}>
              Terms of use
            </button>
          </li>
          <li className="text-text-secondary">
            Share your feedback or bugs:{" "}
            <button type="button" className={linkButton} onClick={() => void openExternal(`mailto:${supportEmail}`)}>
              {supportEmail}
            </button>
          </li>
        </ul>
      </ProfileSection>
      <ProfileSection title="Delete account">
        <p className="text-sm text-text-secondary">Permanently delete your account and everything in it.</p>
        <DeleteAccountControl />
      </ProfileSection>
      <SignOutRow />
    </div>
  );
}
