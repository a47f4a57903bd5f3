/** The chat screens' own texts. */

export const menuTexts = {
  defaultLabel: "消息菜单",
  copy: "复制",
  failed: "操作失败，请重试",
  running: (label: string) => `正在${label}…`,
};

export const actionTexts = {
  offline: "当前未连接到服务器，请稍后重试",
  quoteRecalledBlock: "原消息已撤回，请取消引用后发送",
  sendFailed: "消息发送失败，请重试",
  voiceUnavailable: "当前无法发送语音，请重新连接后重试",
  recallExpired: "消息已超过 2 分钟，无法撤回",
  recallNotFound: "消息不存在或你已无权撤回，请刷新会话",
  recallFailed: "撤回失败，请检查连接后重试",
  deleteFailed: "删除失败：无法保存本地记录，请检查本地存储后重试",
  reEditBlocked: "请先发送或移除待发送附件，再重新编辑消息",
  locateDeleted: "原消息已在本地删除，无法定位",
  locateRecalled: "原消息已撤回，无法定位",
  locateFailed: "无法定位原消息：消息可能已撤回或不可访问，请稍后重试",
  callActionLabel: "语音/视频通话",
  callNotice: "语音/视频通话功能尚未上线，敬请期待。",
};
