/*
 * What every page test needs: the built pages, the stand-in service,
 * Debian's chromium through playwright-core, and optionally a fake of the
 * desktop host's injected transport (`fakeHostTransport.mjs`) that records
 * every host call.
 */
import { readFileSync } from "node:fs";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import { startService, type StandInService } from "../service/server";
import { CURRENT_CONSENT_VERSION } from "../service/store";
import { CHROMIUM_FLAGS } from "./chromiumFlags.mjs";
import { installFakeHost } from "./fakeHostTransport.mjs";
import { serveDist, type StaticPages } from "./staticPages";

const sharedSettings = JSON.parse(readFileSync(new URL("../../../manifest/settings.json", import.meta.url), "utf8")) as {
  default_service_url: string;
  font_stylesheet_host: string;
  font_file_host: string;
};

export const DEFAULT_SERVICE_URL = sharedSettings.default_service_url;
export const FONT_HOSTS = [sharedSettings.font_stylesheet_host, sharedSettings.font_file_host];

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

export type { FakeHostState } from "./fakeHostTransport.mjs";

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
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [...CHROMIUM_FLAGS, ...(options.browserArgs ?? [])],
  });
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
      // How long a step waits for the page (an element, a navigation): far above
      // what that takes on a busy two-core machine, and well within a test's time.
      context.setDefaultTimeout(60_000);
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
        await page.addInitScript(installFakeHost, { ...options.host, baseUrl: service.url });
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
