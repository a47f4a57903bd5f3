import "./styles/app.css";
import { startApp } from "./app/startApp";

const root = document.getElementById("root");
if (root) startApp("desktop", root);
