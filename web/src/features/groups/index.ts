// The group dialogs: create, rename, members, owner transfer, remove, leave, dissolve.
export {
  CreateGroupDialog,
  pageCreateGroupService,
  type CreateGroupDialogProps,
  type CreateGroupService,
} from "./CreateGroupDialog";
export { GroupInfoDialog } from "./GroupInfoDialog";
export {
  useGroupInfoModel,
  pageGroupService,
  type GroupInfoInputs,
  type GroupInfoModel,
  type GroupRef,
  type GroupService,
  type PendingConfirmation,
} from "./useGroupInfoModel";
export { addCandidates, groupMemberLimit, matchesQuery, toggleChoice, visibleMembers } from "./groupRules";
export { groupTexts, addMemberErrorTexts } from "./texts";
