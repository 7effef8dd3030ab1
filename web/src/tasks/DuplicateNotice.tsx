import { TriangleAlert } from "lucide-react";
import type { DuplicateDetail } from "../api/errors";
import { smallPlainButton } from "../ui/styles";

/** The warning shown when a task or goal being created clashes with existing ones. */
export function DuplicateNotice({
  detail,
  kind,
  onShowExisting,
  onCreateAnyway,
  busy,
}: {
  detail: DuplicateDetail;
  kind: "task" | "goal";
  onShowExisting: () => void;
  onCreateAnyway: () => void;
  busy: boolean;
}) {
  const heading = detail.code === "duplicate_title" ? `This ${kind} already exists:` : `You already have a similar ${kind}:`;
  return (
    <div role="alert" className="rounded-md border border-warning p-3 text-sm">
      <div className="flex items-center gap-2 font-medium text-text-primary">
        <TriangleAlert size={15} className="shrink-0 text-warning" aria-hidden="true" />
        {heading}
      </div>
      <ul className="mt-1 space-y-0.5 text-text-secondary">
        {detail.existing.map((item) => (
          <li key={item.id}>
            “{item.title}” <span className="text-[0.625rem] uppercase">({item.status.replaceAll("_", " ")})</span>
          </li>
        ))}
      </ul>
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" onClick={onShowExisting} className={smallPlainButton}>
          Show me the existing one
        </button>
        <button
          type="button"
          onClick={onCreateAnyway}
          disabled={busy}
          className="rounded-md bg-accent px-3 py-1.5 text-xs font-medium text-white hover:bg-accent-hover disabled:opacity-50"
        >
          {busy ? "Creating..." : "Create anyway"}
        </button>
      </div>
    </div>
  );
}
