/*
 * Serves web/dist the way the desktop host serves its embedded files: the
 * file for a path, else the path with ".html", else with "/index.html", else
 * the page document, so client-side routes survive a reload. Every answer
 * carries a content security policy shaped like the host's (scripts only
 * from the page's origin and by digest, connections only to the service), so
 * an inline script or a stray connection fails here as it would there.
 */
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, relative, sep } from "node:path";

export const DIST = new URL("../../dist/", import.meta.url).pathname;

const MIME_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
};

/** Every file of dist by its key, an absolute path beginning with "/". */
export function distFiles(): Map<string, Buffer> {
  const files = new Map<string, Buffer>();
  const walk = (folder: string) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set(`/${relative(DIST, path).split(sep).join("/")}`, readFileSync(path));
    }
  };
  walk(DIST);
  return files;
}

export function scriptDigests(files: Map<string, Buffer>): string[] {
  return [...files]
    .filter(([key]) => key.endsWith(".js"))
    .map(([, content]) => `'sha256-${createHash("sha256").update(content).digest("base64")}'`)
    .sort();
}

function policy(backendOrigins: string[], fontStylesheetHost: string, fontFileHost: string, digests: string[]): string {
  const backends = backendOrigins.flatMap((origin) => [origin, origin.replace(/^http/, "ws")]);
  return [
    "default-src 'self'",
    `connect-src 'self' ${backends.join(" ")}`,
    `img-src 'self' data: blob: https://${fontFileHost}`,
    `style-src 'self' 'unsafe-inline' https://${fontStylesheetHost}`,
    `font-src 'self' https://${fontFileHost}`,
    `script-src 'self' ${digests.join(" ")}`,
    "media-src 'self' blob:",
  ].join("; ");
}

export interface StaticPages {
  url: string;
  close(): Promise<void>;
}

export async function serveDist(options: {
  /** Origins the page may connect to (and their WebSocket twins). */
  backendOrigins: string[];
  fontStylesheetHost: string;
  fontFileHost: string;
}): Promise<StaticPages> {
  const files = distFiles();
  const contentSecurityPolicy = policy(options.backendOrigins, options.fontStylesheetHost, options.fontFileHost, scriptDigests(files));
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://pages").pathname);
    const key = [path === "/" ? "/index.html" : path, `${path}.html`, `${path}/index.html`, "/index.html"].find((candidate) =>
      files.has(candidate),
    )!;
    response.writeHead(200, {
      "Content-Type": MIME_TYPES[extname(key)] ?? "application/octet-stream",
      "Content-Security-Policy": contentSecurityPolicy,
      "Cache-Control": "no-store",
    });
    response.end(files.get(key));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
