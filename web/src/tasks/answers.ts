/*
 * The service's task, goal and comment lists, read where they enter the
 * page. A record without the shape the screens rely on is dropped (and the
 * drops counted in one console warning) instead of being let through to
 * throw deep inside a screen; an answer that is not a list at all fails the
 * load, which the screens already show as an empty list.
 */
import * as v from "valibot";
import type { Goal, Task, TaskComment, TaskStatus } from "./records";

/** Ids go into request paths: an empty one names nothing. */
const id = v.pipe(v.string(), v.minLength(1));
const text = v.string();
/** A missing field reads as null: the screens treat both as "none". */
const textOrNull = v.optional(v.nullable(v.string()), null);
/**
 * A time that is missing or not text reads as unreadable text: the record
 * still shows, and the screens file an unreadable time last.
 */
const time = v.fallback(v.string(), "");
/**
 * Any text: the service may send statuses the board does not know ("dropped"
 * is one). The board shows only its own and indexes nothing by the others.
 */
const taskStatus = v.custom<TaskStatus>((value) => typeof value === "string");

// Loose objects: fields the screens do not read are kept as they came.
const taskShape = v.looseObject({
  id,
  title: text,
  description: textOrNull,
  status: taskStatus,
  priority: v.picklist(["low", "medium", "high"]),
  goal_id: textOrNull,
  due_date: textOrNull,
  updated_at: time,
});

const goalShape = v.looseObject({
  id,
  title: text,
  description: textOrNull,
  target_date: textOrNull,
  status: v.picklist(["active", "paused", "completed"]),
  created_at: time,
});

const commentShape = v.looseObject({ id, body: text, created_at: time });

/** Thrown for an answer that is not a list: the query fails as any failed load does. */
export class MalformedAnswer extends Error {
  override readonly name = "MalformedAnswer";
}

/** The records of `answer` that fit `shape`, in their order; the others are dropped with one warning. */
function readList<T>(what: string, shape: v.GenericSchema<unknown, T>, answer: unknown): T[] {
  if (!Array.isArray(answer)) throw new MalformedAnswer(`${what}: the answer is not a list`);
  const records: T[] = [];
  for (const item of answer) {
    const read = v.safeParse(shape, item);
    if (read.success) records.push(read.output);
  }
  const dropped = answer.length - records.length;
  if (dropped > 0) console.warn(`${what}: dropped ${dropped} of ${answer.length} records that do not fit`);
  return records;
}

export const readTasks = (answer: unknown): Task[] => readList("tasks", taskShape, answer);
export const readGoals = (answer: unknown): Goal[] => readList("goals", goalShape, answer);
export const readComments = (answer: unknown): TaskComment[] => readList("comments", commentShape, answer);
