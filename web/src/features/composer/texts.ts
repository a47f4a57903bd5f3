/** The composer's and the mention picker's own texts. */

export const composerTexts = {
  editor: "消息输入区",
  placeholder: "输入消息...",
  reEditTitle: "重新编辑",
  reEditHint: "修改后将作为新消息发送",
  cancelEdit: "取消编辑",
  cancelEditTitle: "取消编辑（Esc）",
  quoteLabel: "正在引用的消息",
  quoting: "引用 ",
  quoteRecalled: "原消息已撤回，请取消引用后发送",
  cancelQuote: "取消引用",
  attachments: "待发送附件",
  removeAttachment: (name: string) => `移除${name}`,
  checking: "正在检查附件…",
  send: "发送消息",
  sendTitleCtrlEnter: "发送消息（Ctrl + Enter）",
  sendTitleEnter: "发送消息（Enter，Shift + Enter 换行）",
  clipboardFailed: "无法读取剪贴板，请重试",
  more: "更多消息操作",
  sendFile: "发送图片/文件",
  screenshot: "截取屏幕",
  noticeTitle: "提示",
  screenshotNotice: "截取屏幕功能尚未上线，敬请期待。",
  noticeConfirm: "知道了",
};

export const mentionTexts = {
  heading: "选择要提醒的人",
  list: "群成员",
  noMatch: "没有匹配的群成员",
  notLoaded: "成员暂未加载，切回窗口可重试",
  hint: "↑↓ 选择 · Enter 确认 · Esc 关闭",
};
