import type { KeyboardEvent } from "react";
import { closeOnEscape } from "../ui/closeOnEscape";
import { fieldClass, accentButton, plainButton } from "./formStyles";
import { useAddTaskComment } from "./mutations";
import type { TaskComment } from "./records";

/** As "Jan 5, 3:07 PM"; empty for a time that cannot be read. */
function commentTime(text: string): string {
  const time = new Date(text);
  if (Number.isNaN(time.getTime())) return "";
  return time.toLocaleString("en-US", { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

/**
 * A card's comments and the field for a new one. Never starts a drag: it is
 * for reading and typing.
 */
export function CommentPanel({
  taskId,
  comments,
  text,
  onTextChange,
  onClose,
}: {
  taskId: string;
  comments: TaskComment[];
  text: string;
  onTextChange: (text: string) => void;
  onClose: () => void;
}) {
  const addComment = useAddTaskComment(taskId);
  const body = text.trim();

  const save = () => {
    if (!body || addComment.isPending) return;
    // A failed save leaves the text in the field.
    addComment.mutate(body, { onSuccess: () => onTextChange("") });
  };
  const cancel = () => {
    onTextChange("");
    onClose();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      save();
    }
  };

  return (
    <div data-no-drag onKeyDown={closeOnEscape(cancel)} className="mt-2 cursor-auto space-y-2 border-t border-border pt-2">
      {comments.length > 0 && (
        <ul className="max-h-40 space-y-1.5 overflow-y-auto">
          {comments.map((comment) => (
            <li key={comment.id} className="text-xs">
              <p className="whitespace-pre-wrap text-text-primary">{comment.body}</p>
              <p className="text-[0.625rem] text-text-secondary">{commentTime(comment.created_at)}</p>
            </li>
          ))}
        </ul>
      )}
      <input
        aria-label="Comment"
        placeholder="Write a comment..."
        value={text}
        onChange={(event) => onTextChange(event.target.value)}
        onKeyDown={onKeyDown}
        className={`${fieldClass} py-1 text-xs`}
      />
      <div className="flex justify-end gap-2">
        <button type="button" onClick={cancel} className={plainButton}>
          Cancel
        </button>
        <button type="button" onClick={save} disabled={!body || addComment.isPending} className={accentButton}>
          Save
        </button>
      </div>
    </div>
  );
}
