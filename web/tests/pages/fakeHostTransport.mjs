/*
 * The transport the desktop host injects, faked for a page in Chromium: the
 * host commands the page calls answer as the host would. The page tests hand
 * `installFakeHost` to the page as an init script (and record every call
 * through `window.__recordHostCall`); the benchmarks put its source into the
 * page with `fakeHostSource`. It runs in the page, so it uses nothing from
 * outside its own body.
 */

/**
 * @typedef {object} FakeHostOptions
 * @property {string} baseUrl The service address `get_api_config` answers.
 * @property {string[] | null} [launchLinks] Links the program was "started with".
 * @property {string} [label]
 * @property {string} [platform]
 * @property {boolean} [watcherRunning] Whether the watcher reads as running at first.
 * @property {Record<string, unknown>} [answers] Further commands and their fixed answers.
 */

/**
 * The fake host's state, reachable from tests as `window.__fakeHostState`.
 * @typedef {object} FakeHostState
 * @property {boolean} watcherRunning
 * @property {number} watcherAsked How often the page has asked whether the watcher runs.
 * @property {boolean} stayAwake
 * @property {string[]} exports Names of the exports saved so far.
 */

/** @param {FakeHostOptions} options */
export function installFakeHost(options) {
  const record = window.__recordHostCall ?? (() => undefined);
  let receiver = null;
  let nextEventId = 1;
  // What the host would hold; a test may change it through `window.__fakeHostState`.
  /** @type {FakeHostState} */
  const state = { watcherRunning: options.watcherRunning ?? false, watcherAsked: 0, stayAwake: true, exports: [] };
  window.__fakeHostState = state;
  // The host never overwrites an export: a taken name gets " (n)" before ".json".
  const saveExport = (args) => {
    const fileName = String(args.fileName);
    const stem = fileName.replace(/(\.json)+$/, "");
    let name = fileName;
    for (let n = 1; state.exports.includes(name); n++) name = `${stem} (${n}).json`;
    state.exports.push(name);
    return `/home/user/Downloads/${name}`;
  };
  const answers = {
    get_api_config: () => ({ base_url: options.baseUrl, api_key: "" }),
    "plugin:app|version": () => "2.4.1",
    "plugin:deep-link|get_current": () => options.launchLinks ?? null,
    "plugin:event|listen": () => nextEventId++,
    "plugin:event|unlisten": () => null,
    "plugin:shell|open": () => null,
    set_watcher_refresh_token: () => null,
    clear_watcher_refresh_token: () => null,
    set_monitoring_enabled: () => null,
    get_watcher_running: () => {
      state.watcherAsked++;
      return state.watcherRunning;
    },
    stay_awake_supported: () => true,
    get_stay_awake_enabled: () => state.stayAwake,
    set_stay_awake_enabled: (args) => {
      state.stayAwake = args.enabled === true;
      return null;
    },
    save_export: saveExport,
  };
  for (const [cmd, answer] of Object.entries(options.answers ?? {})) answers[cmd] = () => answer;
  window.__CORVANE_IPC__ = Object.freeze({
    label: options.label ?? "main",
    platform: options.platform ?? "linux",
    invoke(cmd, args) {
      record(cmd, args);
      const answer = answers[cmd];
      return answer ? Promise.resolve(answer(args)) : Promise.reject(`command ${cmd} not allowed`);
    },
    setReceiver(fn) {
      receiver = fn;
    },
    deliver(handler, message) {
      receiver?.(handler, message);
    },
  });
}

/**
 * A script that installs the fake host with these options, for a page that
 * loads it itself.
 * @param {FakeHostOptions} options
 */
export function fakeHostSource(options) {
  return `(${installFakeHost})(${JSON.stringify(options)});`;
}
