/*
 * The desktop host's own commands: each name with the keys of its arguments
 * and the type of its answer, one entry per command. Host commands are called
 * only through `invokeCommand`, so a misspelt name or argument key does not
 * compile; commands.test.ts holds this table against the host's own table
 * (src/commands.cpp), names and argument keys both.
 */
import { invoke } from "./ipc";

/** A command's argument keys at run time; its argument and answer types for the compiler. */
interface CommandEntry<Args, Answer> {
  readonly argKeys: readonly (keyof Args & string)[];
  // Carries the types only; never set.
  readonly types?: (args: Args) => Answer;
}

type NoArgs = Record<never, never>;

function command<Args extends object, Answer>(...argKeys: (keyof Args & string)[]): CommandEntry<Args, Answer> {
  return { argKeys };
}

/** What check_for_update answers. */
export interface UpdateInfoReply {
  channel: string;
  ready: string | null;
  required: boolean;
}

// Answers are typed as the host sends them; callers that must not fail still
// check them, since a page may also run against an older or absent host.
export const HOST_COMMANDS = {
  get_api_config: command<NoArgs, { base_url?: unknown; api_key?: unknown }>(),
  set_watcher_refresh_token: command<{ token: string }, null>("token"),
  clear_watcher_refresh_token: command<NoArgs, null>(),
  set_monitoring_enabled: command<{ enabled: boolean }, null>("enabled"),
  get_monitoring_enabled: command<NoArgs, boolean>(),
  get_watcher_running: command<NoArgs, unknown>(),
  save_export: command<{ fileName: string; contents: string }, string>("fileName", "contents"),
  get_stay_awake_enabled: command<NoArgs, boolean>(),
  set_stay_awake_enabled: command<{ enabled: boolean }, null>("enabled"),
  stay_awake_supported: command<NoArgs, boolean>(),
  window_names_allowed: command<NoArgs, boolean>(),
  close_window_names_helper: command<NoArgs, null>(),
  ask_for_window_names: command<NoArgs, null>(),
  check_for_update: command<NoArgs, UpdateInfoReply>(),
  apply_update: command<NoArgs, null>(),
};

export type HostCommandName = keyof typeof HOST_COMMANDS;
type EntryOf<Name extends HostCommandName> = (typeof HOST_COMMANDS)[Name];
export type HostCommandArgs<Name extends HostCommandName> = EntryOf<Name> extends CommandEntry<infer Args, unknown> ? Args : never;
export type HostCommandAnswer<Name extends HostCommandName> = EntryOf<Name> extends CommandEntry<object, infer Answer> ? Answer : never;

/**
 * Calls one of the host's own commands. Resolves with its answer and rejects
 * with the host's failure text, as `invoke` does.
 */
export function invokeCommand<Name extends HostCommandName>(
  name: Name,
  ...args: keyof HostCommandArgs<Name> extends never ? [] : [HostCommandArgs<Name>]
): Promise<HostCommandAnswer<Name>> {
  return invoke<HostCommandAnswer<Name>>(name, (args[0] ?? {}) as Record<string, unknown>);
}
