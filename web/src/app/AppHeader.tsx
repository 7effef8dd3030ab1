import { RefreshCw } from "lucide-react";
import { Link, useLocation } from "react-router";
import { useAuth, type User } from "../auth/AuthProvider";
import { openExternal } from "../host/bridge";
import { supportEmail } from "../host/addresses";
import { WatchIndicator } from "../monitoring/WatchIndicator";
import { AreaBoundary } from "../ui/AreaBoundary";
import { Logo } from "../ui/Logo";
import { useUpdateGate } from "../update/UpdateGate";
import { useAppVersion } from "./useAppVersion";

/** The name on the profile pill: display name, else the address's local part, else "Profile". */
export function profileLabel(user: User | null): string {
  const displayName = user?.display_name?.trim() ?? "";
  if (displayName) return displayName;
  const localPart = user?.email.split("@")[0] ?? "";
  return localPart || "Profile";
}

export function AppHeader() {
  const { user } = useAuth();
  const { pathname } = useLocation();
  const version = useAppVersion();
  const update = useUpdateGate();
  const label = profileLabel(user);
  const onProfile = pathname === "/profile";

  // Size and layout containment make the header its own layout root: a change
  // inside it (the watch pill's sentence folding away after load, a new status
  // line) lays out and repaints the header alone. Without it, WebKit painting
  // in software laid out the whole page and repainted the whole window at every
  // frame of such a transition (about 50 ms each). Containment makes the header
  // a stacking context, so it stands at the watch popover's level (z-40) to keep
  // the popover over the main area.
  //
  // Only the watch pill may shrink (its sentence and status line end in an
  // ellipsis); every other item keeps its width, so nothing is drawn over a
  // neighbour at any window width.
  return (
    <header className="relative z-40 flex h-12 shrink-0 items-center gap-2 border-b border-border bg-surface-raised px-4 [contain:size_layout] lg:px-6">
      <Link to="/" className="flex flex-1 items-center gap-2">
        <Logo className="size-6 shrink-0" />
        <span className="text-sm font-semibold text-text-primary">Corvane</span>
        {version && <span className="text-[0.625rem] text-text-secondary opacity-70">v{version}</span>}
      </Link>
      {update.version && (
        <button
          type="button"
          title={`Corvane ${update.version} is ready`}
          onClick={update.apply}
          className="inline-flex shrink-0 items-center gap-1 text-sm font-medium whitespace-nowrap text-accent hover:text-accent-hover"
        >
          <RefreshCw size={14} />
          Restart to update
        </button>
      )}
      <span className="hidden shrink-0 text-xs whitespace-nowrap text-text-secondary lg:inline">
        Feedback or bugs?{" "}
        <button type="button" className="text-accent hover:text-accent-hover" onClick={() => void openExternal(`mailto:${supportEmail}`)}>
          {supportEmail}
        </button>
      </span>
      <AreaBoundary what="the watch status" inline>
        <WatchIndicator />
      </AreaBoundary>
      <Link
        to="/profile"
        title="Profile and settings"
        className={`flex shrink-0 items-center gap-2 rounded-full py-1 pr-3 pl-1 text-sm ${
          onProfile ? "bg-accent/10 font-medium text-accent" : "text-text-primary hover:bg-black/5"
        }`}
      >
        <span className="flex size-7 shrink-0 items-center justify-center rounded-full bg-accent/15 text-xs font-semibold text-accent">
          {label.charAt(0).toUpperCase()}
        </span>
        <span className="max-w-40 truncate">{label}</span>
      </Link>
    </header>
  );
}
