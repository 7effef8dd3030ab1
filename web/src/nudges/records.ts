/*
 * The nudge record as the remote service sends it.
 */

export interface PendingNudge {
  id: string;
  nudge_type: string;
  content: string;
  created_at: string;
  task_id: string | null;
  responded_at: string | null;
}
