/*
 * Runs the stand-in service until stopped:
 *   npm run service                 # http://localhost:8000
 *   PORT=8123 npm run service
 * It listens on the IPv4 and IPv6 loopback addresses, so "localhost" reaches
 * it either way.
 */
import { DEFAULT_PORT, startService } from "./server";

const port = process.env.PORT ? Number(process.env.PORT) : DEFAULT_PORT;
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`PORT must be a port number, not ${JSON.stringify(process.env.PORT)}`);
  process.exit(2);
}

const service = await startService({ port, hosts: ["127.0.0.1", "::1"] });
console.log(`stand-in service listening on http://localhost:${service.port} (loopback only)`);

const stop = () => {
  void service.close().then(() => process.exit(0));
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
