/*
 * The conversation's history: one paged query under "voice-messages". The
 * first page is the newest; each further page is older, asked for with the
 * id of the oldest message loaded.
 */
import { useInfiniteQuery } from "@tanstack/react-query";
import { useCallback, useMemo } from "react";
import { ApiClient } from "../api/client";
import { HISTORY_QUERY_KEY } from "./voiceEngine";

export const HISTORY_PAGE_SIZE = 20;

interface StoredMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  created_at: string;
}

interface HistoryPage {
  messages: StoredMessage[];
  has_more: boolean;
}

/** A chat message as the panel shows it; the id keeps each row's own state. */
export interface ChatMessageRecord {
  id: string;
  role: "user" | "assistant";
  text: string;
  createdAt: string;
}

function fetchPage(before: string | null): Promise<HistoryPage> {
  const query = new URLSearchParams({ limit: String(HISTORY_PAGE_SIZE) });
  if (before) query.set("before", before);
  return ApiClient.get<HistoryPage>(`/voice/messages?${query.toString()}`);
}

export function useChatHistory() {
  const history = useInfiniteQuery({
    queryKey: HISTORY_QUERY_KEY,
    queryFn: ({ pageParam }) => fetchPage(pageParam),
    initialPageParam: null as string | null,
    getNextPageParam: (oldest: HistoryPage) => (oldest.has_more && oldest.messages.length > 0 ? oldest.messages[0].id : undefined),
  });

  const messages = useMemo<ChatMessageRecord[]>(
    () =>
      [...(history.data?.pages ?? [])]
        .reverse()
        .flatMap((page) => page.messages)
        .map((message) => ({ id: message.id, role: message.role, text: message.content, createdAt: message.created_at })),
    [history.data],
  );

  const { hasNextPage, isFetchingNextPage, fetchNextPage } = history;
  const loadOlder = useCallback(() => {
    if (hasNextPage && !isFetchingNextPage) void fetchNextPage();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage]);

  return { messages, hasOlder: hasNextPage, isLoadingOlder: isFetchingNextPage, loadOlder };
}
