/** The texts of the settings panel, the profile editor, the password change and the user details. */
export const settingsTexts = {
  title: "设置",
  currentAvatar: "当前头像",
  editAvatar: "修改头像",
  copyNumber: "复制登录号码",
  numberCopied: "登录号码已复制",
  nickname: "昵称",
  saveNickname: "保存昵称",
  savingNickname: "昵称保存中",
  saveFailed: "保存失败，请稍后重试",
  themeRow: "深色 / 浅色主题",
  hideContentRow: "隐藏通知内容",
  ctrlEnterRow: "Ctrl + Enter 发送消息",
  ctrlEnterOn: "Ctrl + Enter 发送，Enter 换行",
  ctrlEnterOff: "Enter 发送，Shift + Enter 换行",
  lockRow: "密码锁定",
  passwordRow: "修改密码",
  signOut: "退出登录",
  signOutQuestion: "确定退出当前账号吗？",
  cancel: "取消",
  changedTitle: "修改成功",
  changedText: "密码修改成功。",
  gotIt: "知道了",
  notice: "提示",
} as const;

export const avatarPickerTexts = {
  title: "修改头像",
  preview: "所选头像预览",
  grid: "可选头像",
  custom: "自定义头像",
  customNotice: "自定义头像功能尚未上线，敬请期待。",
  choose: (n: number) => `选择头像 ${n}`,
  cancel: "取消",
  confirm: "确定",
  saving: "保存中…",
  failed: "头像保存失败，请稍后重试",
} as const;

export const passwordTexts = {
  title: "修改密码",
  oldPassword: "旧密码",
  newPassword: "新密码",
  confirmPassword: "确认新密码",
  cancel: "取消",
  submit: "确认修改",
  submitting: "修改中…",
  mismatch: "两次输入的新密码不一致",
  sameOrBlank: "新密码不能与旧密码相同或仅包含空格",
  unknownCode: "修改失败，请稍后重试",
  network: "修改失败，请检查网络后重试",
} as const;

/** The service's refusals of a password change, as the dialog words them. */
export const passwordErrorTexts: Readonly<Record<string, string>> = {
  incorrect_password: "旧密码不正确，请重新输入",
  invalid_new_password: "请输入与旧密码不同的 6–32 位新密码",
  rate_limited: "尝试次数过多，请稍后再试",
  backup_changed: "设备信息已更新，请重新提交",
  unauthorized: "登录已失效，请重新登录",
};

export const userDetailsTexts = {
  title: "用户详情",
  avatarAlt: (name: string) => `${name}的头像`,
  nickname: "昵称",
  number: "号码",
  copy: (label: string) => `复制${label}`,
  copied: (label: string) => `${label}已复制`,
  copyFailed: "复制失败，请稍后重试。",
  relationFailed: "无法加载好友关系，请关闭详情后重试。",
  autoDeleteTitle: "自动删除与该联系人的记录",
  unfriend: "解除好友关系",
  unfriendNotice: "解除好友关系功能尚未上线，敬请期待。",
  notice: "提示",
  gotIt: "知道了",
} as const;

export const autoDeleteTexts = {
  subtitle: "包括聊天记录和文件",
  sliderLabel: (title: string) => `多久以后${title}`,
  steps: ["关闭", "1天", "1周", "1月"] as const,
  notice: "自动删除功能尚未上线，敬请期待。",
} as const;
