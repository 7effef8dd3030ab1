/*
 * Reads a multipart/form-data body (the nudge answer upload): enough to find
 * a named field, its file name and its bytes.
 */
import { HttpError } from "./http";

export interface FormPart {
  name: string;
  filename?: string;
  contentType?: string;
  data: Buffer;
}

export function parseMultipart(contentType: string | undefined, body: Buffer): FormPart[] {
  const boundary = /^multipart\/form-data;.*boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType ?? "");
  if (!boundary) throw new HttpError(422, "Expected multipart/form-data");
  const delimiter = Buffer.from(`--${boundary[1] ?? boundary[2]}`);
  const parts: FormPart[] = [];
  let start = body.indexOf(delimiter);
  while (start !== -1) {
    const afterDelimiter = start + delimiter.length;
    // "--" after a delimiter closes the body.
    if (body.subarray(afterDelimiter, afterDelimiter + 2).toString() === "--") break;
    const next = body.indexOf(delimiter, afterDelimiter);
    if (next === -1) break;
    const section = body.subarray(afterDelimiter + 2, next - 2); // without the CRLFs around it
    const headerEnd = section.indexOf("\r\n\r\n");
    if (headerEnd !== -1) parts.push(readPart(section.subarray(0, headerEnd).toString("utf8"), section.subarray(headerEnd + 4)));
    start = next;
  }
  return parts;
}

function readPart(headerText: string, data: Buffer): FormPart {
  const disposition = /content-disposition:([^\r\n]*)/i.exec(headerText)?.[1] ?? "";
  const name = /\bname="([^"]*)"/i.exec(disposition)?.[1] ?? "";
  const filename = /\bfilename="([^"]*)"/i.exec(disposition)?.[1];
  const contentType = /content-type:\s*([^\r\n]*)/i.exec(headerText)?.[1]?.trim();
  return { name, filename, contentType, data };
}
