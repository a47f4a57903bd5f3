// The conversation engine: the controller and its model, message rules, paging and search, write-through to the cache, the conversation list.
export * from "./model";
export * from "./rules";
export { conversationTexts } from "./texts";
export { ConversationEngine, type EngineDeps, type EngineSnapshot } from "./engine";
export { MessagePager } from "./pager";
export { useConversationController, type ControllerDeps, type ControllerInputs } from "./useConversationController";
export { PlainConversationList, PlainMessagePane } from "./PlainScreens";
export { visibleConversations, visibleRequests } from "./listing";
export {
  compareConversations,
  conversationName,
  normalizeQuery,
  searchAndOrder,
  timeKey,
  visibleContactRequests,
} from "./list/visibleConversations";
export {
  deletionKey,
  fixDeletedPreview,
  hideDeletedMessages,
  loadDeletedMessages,
  markMessageDeleted,
} from "./deletion";
export { cacheMessages, MessageWriteThrough } from "./writeThrough";
