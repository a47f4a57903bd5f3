// The conversation engine: the controller and its model, message rules, paging and search, write-through to the cache, the conversation list.
export * from "./model";
export * from "./rules";
export { conversationTexts } from "./texts";
export * from "./list/visibleConversations";
