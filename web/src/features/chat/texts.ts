/** The chat screens' own texts. */

export const menuTexts = {
  defaultLabel: "消息菜单",
  copy: "复制",
  failed: "操作失败，请重试",
  running: (label: string) => `正在${label}…`,
};
