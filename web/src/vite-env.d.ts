/// <reference types="vite/client" />

/** The built-in default service address, from manifest/settings.json. */
declare const __DEFAULT_SERVICE_URL__: string;
