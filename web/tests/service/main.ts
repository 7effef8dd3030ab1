/*
 * Runs the stand-in service until stopped:
 *   npm run service                 # http://localhost:8000
 *   PORT=8123 npm run service
 *   npm run service -- --try-out [--open-with PROGRAM] [--ready-fd N]
 * It listens on the IPv4 and IPv6 loopback addresses, so "localhost" reaches
 * it either way.
 *
 * --try-out      starts with a ready account (its address and password are
 *                printed) and prints every mail it sends as its link
 * --open-with    prints each mailed link as the command PROGRAM 'LINK'
 * --ready-fd     writes the service's address and a line end to this file
 *                descriptor once it listens, then closes it
 *
 * Exit status 3: the port is taken by another program.
 */
import { closeSync, writeSync } from "node:fs";
import { parseArgs } from "node:util";
import { DEFAULT_PORT, startService } from "./server";
import { mailLine, seedTryOutAccount, TRY_OUT_ACCOUNT } from "./tryOut";

const PORT_IN_USE_STATUS = 3;

function fail(message: string, status = 2): never {
  console.error(`stand-in service: ${message}`);
  process.exit(status);
}

let options: { "try-out": boolean; "open-with"?: string; "ready-fd"?: string };
try {
  ({ values: options } = parseArgs({
    options: {
      "try-out": { type: "boolean", default: false },
      "open-with": { type: "string" },
      "ready-fd": { type: "string" },
    },
  }));
} catch (error) {
  fail((error as Error).message);
}

const port = process.env.PORT ? Number(process.env.PORT) : DEFAULT_PORT;
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  fail(`PORT must be a port number, not ${JSON.stringify(process.env.PORT)}`);
}
const readyFd = options["ready-fd"] === undefined ? undefined : Number(options["ready-fd"]);
if (readyFd !== undefined && !(Number.isInteger(readyFd) && readyFd > 2)) {
  fail(`--ready-fd must be a file descriptor above 2, not ${JSON.stringify(options["ready-fd"])}`);
}

const service = await startService({ port, hosts: ["127.0.0.1", "::1"] }).catch((error: NodeJS.ErrnoException) => {
  if (error.code === "EADDRINUSE") fail(`port ${port} is already in use`, PORT_IN_USE_STATUS);
  throw error;
});
const url = `http://localhost:${service.port}`;
console.log(`stand-in service listening on ${url} (loopback only)`);

if (options["try-out"]) {
  seedTryOutAccount(service.store);
  const program = options["open-with"];
  service.store.onMail = (mail) => console.log(mailLine(mail, program));
  console.log(`try-out account: ${TRY_OUT_ACCOUNT.email}, password ${TRY_OUT_ACCOUNT.password}`);
}

if (readyFd !== undefined) {
  writeSync(readyFd, `${url}\n`);
  closeSync(readyFd);
}

const stop = () => {
  void service.close().then(() => process.exit(0));
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
