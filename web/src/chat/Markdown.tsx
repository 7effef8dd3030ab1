/*
 * Assistant texts rendered as GitHub-flavoured Markdown (tables, task lists,
 * strikethrough, autolinks). The parser's tokens become React elements one by
 * one: no markup is ever built from the text, embedded HTML shows as text,
 * and only web, mail and phone links are clickable.
 */
import { Lexer, type Token, type Tokens } from "marked";
import { Fragment, useMemo, type MouseEvent, type ReactNode } from "react";
import { isDesktopHost, openExternal } from "../host/bridge";

const LINKABLE = /^(https?:|mailto:|tel:)/i;

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

function decodeEntities(text: string): string {
  return text.replace(/&(amp|lt|gt|quot|apos|nbsp);/g, (_entity, name: string) => ENTITIES[name]);
}

function openOutside(event: MouseEvent<HTMLAnchorElement>, href: string): void {
  // Inside the desktop host a link opens in the system's browser, not in the app's window.
  if (!isDesktopHost()) return;
  event.preventDefault();
  void openExternal(href);
}

function renderInline(tokens: Token[] | undefined): ReactNode {
  return tokens?.map((token, index) => <Fragment key={index}>{inline(token)}</Fragment>);
}

function inline(token: Token): ReactNode {
  switch (token.type) {
    case "strong":
      return <strong className="font-semibold">{renderInline(token.tokens)}</strong>;
    case "em":
      return <em>{renderInline(token.tokens)}</em>;
    case "del":
      return <del>{renderInline(token.tokens)}</del>;
    case "codespan":
      return <code className="rounded bg-black/10 px-1 font-mono text-[0.85em]">{token.text}</code>;
    case "br":
      return <br />;
    case "link": {
      const { href } = token as Tokens.Link;
      if (!LINKABLE.test(href)) return renderInline(token.tokens);
      return (
        <a href={href} target="_blank" rel="noreferrer" className="underline" onClick={(event) => openOutside(event, href)}>
          {renderInline(token.tokens)}
        </a>
      );
    }
    case "image":
      return (token as Tokens.Image).text;
    case "html":
    case "escape":
      return token.text;
    case "text":
      return "tokens" in token && token.tokens ? renderInline(token.tokens) : decodeEntities(token.text);
    default:
      return "raw" in token ? token.raw : null;
  }
}

const BLOCK_GAP = "mb-2 last:mb-0";

function ListBlock({ list }: { list: Tokens.List }) {
  const items = list.items.map((item, index) => (
    <li key={index}>
      {item.task && <input type="checkbox" checked={Boolean(item.checked)} disabled readOnly className="mr-1.5 align-middle" />}
      {renderBlocks(
        item.tokens.filter((token) => token.type !== "checkbox"),
        item.loose,
      )}
    </li>
  ));
  return list.ordered ? (
    <ol start={typeof list.start === "number" ? list.start : undefined} className={`list-decimal pl-5 ${BLOCK_GAP}`}>
      {items}
    </ol>
  ) : (
    <ul className={`list-disc pl-5 ${BLOCK_GAP}`}>{items}</ul>
  );
}

function TableBlock({ table }: { table: Tokens.Table }) {
  const align = (index: number) => table.align[index] ?? undefined;
  return (
    <div className={`overflow-x-auto ${BLOCK_GAP}`}>
      <table className="border-collapse text-left">
        <thead>
          <tr>
            {table.header.map((cell, index) => (
              <th key={index} style={{ textAlign: align(index) }} className="border border-black/10 px-2 py-1 font-semibold">
                {renderInline(cell.tokens)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {table.rows.map((row, rowIndex) => (
            <tr key={rowIndex}>
              {row.map((cell, index) => (
                <td key={index} style={{ textAlign: align(index) }} className="border border-black/10 px-2 py-1">
                  {renderInline(cell.tokens)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function block(token: Token, tight: boolean): ReactNode {
  switch (token.type) {
    case "space":
    case "def":
      return null;
    case "paragraph":
      return tight ? renderInline(token.tokens) : <p className={BLOCK_GAP}>{renderInline(token.tokens)}</p>;
    case "text":
      return renderInline(token.tokens ?? [{ type: "text", raw: token.raw, text: token.text }]);
    case "heading": {
      const Heading = `h${Math.min((token as Tokens.Heading).depth, 6)}` as "h1";
      return <Heading className={`font-semibold ${BLOCK_GAP}`}>{renderInline(token.tokens)}</Heading>;
    }
    case "code":
      return (
        <pre className={`overflow-x-auto rounded-md bg-black/10 p-2 font-mono text-[0.85em] ${BLOCK_GAP}`}>
          <code>{token.text}</code>
        </pre>
      );
    case "blockquote":
      return <blockquote className={`border-l-2 border-black/20 pl-2 ${BLOCK_GAP}`}>{renderBlocks(token.tokens ?? [])}</blockquote>;
    case "hr":
      return <hr className={`border-black/10 ${BLOCK_GAP}`} />;
    case "list":
      return <ListBlock list={token as Tokens.List} />;
    case "table":
      return <TableBlock table={token as Tokens.Table} />;
    case "html":
      return <p className={`whitespace-pre-wrap ${BLOCK_GAP}`}>{token.text}</p>;
    default:
      return "raw" in token ? token.raw : null;
  }
}

function renderBlocks(tokens: Token[], loose = true): ReactNode {
  return tokens.map((token, index) => <Fragment key={index}>{block(token, !loose)}</Fragment>);
}

export function Markdown({ text }: { text: string }) {
  const tokens = useMemo(() => Lexer.lex(text, { gfm: true }), [text]);
  return <div className="break-words">{renderBlocks(tokens)}</div>;
}
