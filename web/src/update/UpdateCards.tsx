import { downloadPageUrl } from "../host/addresses";
import { openExternal } from "../host/bridge";
import { CardScreen } from "../ui/CardScreen";
import { primaryButton } from "../ui/styles";
import { progressLine, progressPercentage } from "./progress";
import { openStoreAndQuit, storeTexts, type StoreChannel, type UpdateProgress } from "./updateHost";

const unsupported = "This version of Corvane is no longer supported.";
const secondaryButton =
  "block w-full rounded-md border border-border px-4 py-2 text-center text-sm font-medium text-text-primary hover:bg-surface";
const quietButton = "block w-full rounded-md px-4 py-2 text-center text-sm text-text-secondary hover:text-text-primary";

export function StoreCard({ channel }: { channel: StoreChannel }) {
  const texts = storeTexts(channel);
  return (
    <CardScreen title="Update required" subtitle={texts.subtitle}>
      <button type="button" className={primaryButton} onClick={() => void openStoreAndQuit(channel)}>
        {texts.button}
      </button>
    </CardScreen>
  );
}

export function RequiredCard({ onUpdate }: { onUpdate: () => void }) {
  return (
    <CardScreen title="Update required" subtitle={`${unsupported} Update now to keep using it; the app restarts when it's done.`}>
      <button type="button" className={primaryButton} onClick={onUpdate}>
        Update now
      </button>
    </CardScreen>
  );
}

export function UpdatingCard({ progress }: { progress: UpdateProgress | null }) {
  const percentage = progressPercentage(progress);
  return (
    <CardScreen title="Updating Corvane" subtitle="The app restarts when it's done.">
      <div
        role="progressbar"
        aria-label="Update progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percentage ?? undefined}
        className="h-2 w-full overflow-hidden rounded-full bg-surface"
      >
        {percentage === null ? (
          <div className="h-full w-1/3 animate-pulse rounded-full bg-accent" />
        ) : (
          <div className="h-full rounded-full bg-accent transition-[width]" style={{ width: `${percentage}%` }} />
        )}
      </div>
      <p className="mt-2 text-sm text-text-secondary">{progressLine(percentage)}</p>
    </CardScreen>
  );
}

export function FailedCard({
  required,
  message,
  onRetry,
  onDismiss,
}: {
  required: boolean;
  message: string;
  onRetry: () => void;
  onDismiss: () => void;
}) {
  return (
    <CardScreen
      title={required ? "Update required" : "Update failed"}
      subtitle="The update couldn't be installed automatically. Try again, or download it from the website."
    >
      <div className="space-y-2">
        <button type="button" className={primaryButton} onClick={onRetry}>
          Try again
        </button>
        <button type="button" className={secondaryButton} onClick={() => void openExternal(downloadPageUrl)}>
          Download manually
        </button>
        {!required && (
          <button type="button" className={quietButton} onClick={onDismiss}>
            Not now
          </button>
        )}
        <p className="break-words text-xs text-text-secondary">{message}</p>
      </div>
    </CardScreen>
  );
}
