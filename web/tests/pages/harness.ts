/*
 * What every page test needs: the built pages, the stand-in service,
 * Debian's chromium through playwright-core, and optionally a fake of the
 * desktop host's injected transport that records every host call.
 */
import { readFileSync } from "node:fs";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import { startService, type StandInService } from "../service/server";
import { CURRENT_CONSENT_VERSION } from "../service/store";
import { serveDist, type StaticPages } from "./staticPages";

const sharedSettings = JSON.parse(
  readFileSync(new URL("../../../manifest/settings.json", import.meta.url), "utf8"),
) as { default_service_url: string; font_stylesheet_host: string; font_file_host: string };

export const DEFAULT_SERVICE_URL = sharedSettings.default_service_url;
export const FONT_HOSTS = [sharedSettings.font_stylesheet_host, sharedSettings.font_file_host];

// Flags measured on this machine kind: without the background-networking
// ones Chromium floods the closed network with refused connections.
const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeHostOptions {
  /** Links the program was "started with". */
  launchLinks?: string[] | null;
  label?: string;
  platform?: string;
}

/** The fake host's state, reachable from tests as `window.__fakeHostState`. */
export interface FakeHostState {
  watcherRunning: boolean;
  stayAwake: boolean;
  /** Names of the exports saved so far. */
  exports: string[];
}

export interface TestPage {
  page: Page;
  context: BrowserContext;
  /** Host calls in order, when the page runs with the fake host. */
  hostCalls: HostCall[];
  /** Console errors about the content security policy. */
  policyViolations: string[];
  /** Requests to the web-font hosts (all refused). */
  fontRequests: string[];
}

export interface Suite {
  service: StandInService;
  pages: StaticPages;
  browser: Browser;
  open(options?: { host?: FakeHostOptions | false; viewport?: { width: number; height: number } }): Promise<TestPage>;
  close(): Promise<void>;
}

/**
 * The transport the desktop host injects, faked: the host commands the page
 * calls answer as the host would, and every call is reported to the test.
 */
function fakeHostScript(options: FakeHostOptions & { baseUrl: string }) {
  type Receiver = (handler: number, message: { event: string; id: number; payload: unknown }) => void;
  const record = (window as unknown as { __recordHostCall: (cmd: string, args: unknown) => void }).__recordHostCall;
  let receiver: Receiver | null = null;
  let nextEventId = 1;
  // What the host would hold; a test may change it through `window.__fakeHostState`.
  const state: FakeHostState = { watcherRunning: false, stayAwake: true, exports: [] };
  (window as unknown as { __fakeHostState: FakeHostState }).__fakeHostState = state;
  // The host never overwrites an export: a taken name gets " (n)" before ".json".
  const saveExport = (args: Record<string, unknown>) => {
    const fileName = String(args.fileName);
    const stem = fileName.replace(/(\.json)+$/, "");
    let name = fileName;
    for (let n = 1; state.exports.includes(name); n++) name = `${stem} (${n}).json`;
    state.exports.push(name);
    return `/home/user/Downloads/${name}`;
  };
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_api_config: () => ({ base_url: options.baseUrl, api_key: "" }),
    "plugin:app|version": () => "2.4.1",
    "plugin:deep-link|get_current": () => options.launchLinks ?? null,
    "plugin:event|listen": () => nextEventId++,
    "plugin:event|unlisten": () => null,
    "plugin:shell|open": () => null,
    set_watcher_refresh_token: () => null,
    clear_watcher_refresh_token: () => null,
    set_monitoring_enabled: () => null,
    get_watcher_running: () => state.watcherRunning,
    stay_awake_supported: () => true,
    get_stay_awake_enabled: () => state.stayAwake,
    set_stay_awake_enabled: (args) => {
      state.stayAwake = args.enabled === true;
      return null;
    },
    save_export: saveExport,
  };
  (window as unknown as { __CORVANE_IPC__: unknown }).__CORVANE_IPC__ = Object.freeze({
    label: options.label ?? "main",
    platform: options.platform ?? "linux",
    invoke(cmd: string, args: Record<string, unknown>) {
      record(cmd, args);
      const answer = answers[cmd];
      return answer ? Promise.resolve(answer(args)) : Promise.reject(`command ${cmd} not allowed`);
    },
    setReceiver(fn: Receiver) {
      receiver = fn;
    },
    deliver(handler: number, message: { event: string; id: number; payload: unknown }) {
      receiver?.(handler, message);
    },
  });
}

export interface SuiteOptions {
  /** Chromium flags beside the standard ones (fake media, autoplay policy). */
  browserArgs?: string[];
}

export async function startSuite(options: SuiteOptions = {}): Promise<Suite> {
  const service = await startService({ port: 0 });
  const pages = await serveDist({
    backendOrigins: [service.url, new URL(DEFAULT_SERVICE_URL).origin],
    fontStylesheetHost: sharedSettings.font_stylesheet_host,
    fontFileHost: sharedSettings.font_file_host,
  });
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: [...CHROMIUM_FLAGS, ...(options.browserArgs ?? [])] });
  const contexts: BrowserContext[] = [];

  return {
    service,
    pages,
    browser,
    async open(options = {}) {
      const context = await browser.newContext({
        baseURL: pages.url,
        viewport: options.viewport ?? { width: 1200, height: 700 },
      });
      contexts.push(context);
      const testPage: TestPage = { page: await context.newPage(), context, hostCalls: [], policyViolations: [], fontRequests: [] };
      const { page } = testPage;
      // Functions handed to the page keep their names through esbuild's helper
      // when this file runs under tsx (the benchmarks): give the page that helper.
      await page.addInitScript({ content: "globalThis.__name ??= (target) => target;" });

      // The web-font hosts are unreachable here; the page must render without them.
      await context.route(
        (url) => FONT_HOSTS.includes(url.hostname),
        (route) => {
          testPage.fontRequests.push(route.request().url());
          return route.abort("internetdisconnected");
        },
      );
      page.on("console", (message) => {
        if (message.type() === "error" && /Content Security Policy/i.test(message.text())) {
          testPage.policyViolations.push(message.text());
        }
      });
      if (options.host !== false && options.host !== undefined) {
        await page.exposeFunction("__recordHostCall", (cmd: string, args: Record<string, unknown>) => {
          testPage.hostCalls.push({ cmd, args });
        });
        await page.addInitScript(fakeHostScript, { ...options.host, baseUrl: service.url });
      }
      return testPage;
    },
    async close() {
      await Promise.all(contexts.map((context) => context.close()));
      await browser.close();
      await pages.close();
      await service.close();
    },
  };
}

type OpenOptions = Parameters<Suite["open"]>[0];

/**
 * The hooks of a test file: one suite for the whole file, and after each test
 * the page it opened checked (no test may break the page's security policy)
 * and closed. `service` is there from the first test on.
 */
export function useSuite(options: SuiteOptions = {}) {
  let suite: Suite | undefined;
  let current: TestPage | null = null;

  beforeAll(async () => {
    suite = await startSuite(options);
  });
  afterAll(() => suite?.close());
  afterEach(async () => {
    expect(current?.policyViolations ?? []).toEqual([]);
    await current?.context.close();
    current = null;
  });

  return {
    get service(): StandInService {
      return suite!.service;
    },
    /** Opens the test's page, with the fake host unless told otherwise. */
    async open(options: OpenOptions = { host: {} }): Promise<TestPage> {
      current = await suite!.open(options);
      return current;
    },
  };
}

/** The host calls of one command, in order. */
export function callsOf(testPage: TestPage, cmd: string): Record<string, unknown>[] {
  return testPage.hostCalls.filter((call) => call.cmd === cmd).map((call) => call.args);
}

/**
 * Lets a test account skip the first-run screens: its monitoring decision is
 * made (off) and the onboarding tour counts as seen in the test's browser.
 */
export async function skipFirstRun(testPage: TestPage, service: StandInService, email: string): Promise<void> {
  const account = service.store.findByEmail(email)!;
  service.store.dataOf(account).consent = {
    monitoring_active: false,
    activity_consent: false,
    activity_consent_version: CURRENT_CONSENT_VERSION,
    activity_consent_at: new Date().toISOString(),
  };
  await skipTour(testPage.context, account.id);
}

/** The onboarding tour counts as seen for the account in this browser, so it covers nothing. */
export async function skipTour(target: Pick<Page, "addInitScript">, accountId: string): Promise<void> {
  await target.addInitScript((id) => localStorage.setItem(`corvane_tour_v2_seen:${id}`, "2026-01-01T00:00:00.000Z"), accountId);
}
