import "./styles/app.css";
import { startApp } from "./shell/startApp";

const root = document.getElementById("root");
if (root) startApp("desktop", root);
