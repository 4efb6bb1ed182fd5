// The navigation panel: the left sidebar and the network posture it shows.
export { LeftNavSidebar, DELETE_QUESTION, type LeftNavSidebarProps } from './LeftNavSidebar';
export {
  NetworkPostureMonitor,
  networkPostureMonitor,
  shortSubsystem,
  type PostureDetail,
  type PostureListener,
  type PostureState,
} from './networkPosture';
export { usePostureDetail } from './usePostureDetail';
