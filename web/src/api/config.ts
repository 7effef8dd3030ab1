import { invokeCommand } from "../host/commands";

/** Where the remote service lives. */
export interface ApiConfig {
  baseUrl: string;
}

/** The built-in default service address: the same setting as the host's. */
export const DEFAULT_SERVICE_URL: string = __DEFAULT_SERVICE_URL__;

let apiConfig: Promise<ApiConfig> | null = null;

/**
 * Asks the host once per page load; every later and concurrent call shares
 * that answer. Outside the host, or when the call fails, the default address.
 */
export function loadApiConfig(): Promise<ApiConfig> {
  apiConfig ??= invokeCommand("get_api_config").then(
    (config) => ({
      baseUrl: typeof config?.base_url === "string" && config.base_url !== "" ? config.base_url : DEFAULT_SERVICE_URL,
    }),
    () => ({ baseUrl: DEFAULT_SERVICE_URL }),
  );
  return apiConfig;
}

export async function getBaseUrl(): Promise<string> {
  return (await loadApiConfig()).baseUrl;
}

export function resetApiConfigForTests(): void {
  apiConfig = null;
}
